#pragma once
// Printing a picture (a page of the window as it is drawn) on the desktop's printer. The print
// dialog asks for the printer (or a PDF file); the picture is scaled to fit the paper, keeping
// its shape, turned to landscape when it is wider than high. Where nobody can answer a dialog
// (tests, a machine set up to keep receipts), a file can be set: the print then goes there as
// PDF without a dialog.

#include <string>
#include <string_view>

namespace zenolo {

class Bitmap;

enum class PrintResult
{
    Printed,
    Cancelled, // the person closed the print dialog
    Failed,    // nothing printed; the reason in the error text
};

// documentName names the print job (what the printer's queue shows).
PrintResult PrintPicture(const Bitmap &picture, std::wstring_view documentName,
                         std::wstring *error = nullptr);

// Prints go to this file (system path form) as PDF, without a dialog; empty: to the printer
// the dialog asks for. Returns the previous file.
std::wstring SetPrintToFile(std::wstring file);

} // namespace zenolo
