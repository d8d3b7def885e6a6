#pragma once
// The wizard's page table: one record per page class, in the order the steps follow, filled once
// at start-up by the application (which sees every page class) and read by the main window.
//
// A record's mode mask says for which products the page is used. The main window's mode byte is
// 0x19 for a product with one product option and 0x1A for one with several; the two style pages
// share the step id 0x2100 and are told apart by their masks (0x1D and 0x1E).

#include <memory>
#include <string>
#include <vector>

namespace zenolo {

class QORDialogWnd;

using PageFactory = std::unique_ptr<QORDialogWnd> (*)();

struct PageRecord
{
    int id = 0;
    std::wstring name; // the name the page's GetName gives
    unsigned mask = 0; // only its low byte counts
    PageFactory factory = nullptr;
};

// The table, in step order. A row without a factory is a step whose page is not part of the
// program: the page flow stops there.
std::vector<PageRecord> &PageTable();

// Whether a row of mask k is used in mode m: every bit of m except 4 and 8 is also set in k, and
// bits 4 and 8 do not both differ between m and k.
bool IsPageEligible(unsigned mode, unsigned mask);
bool IsPageEligible(unsigned mode, const PageRecord &record);

// The page names and masks of the nine steps, in table order.
inline constexpr unsigned kMaskSelectStyle = 0x1E;
inline constexpr unsigned kMaskSingleStyle = 0x1D;
inline constexpr unsigned kMaskEveryMode = 0xFF;
inline constexpr unsigned kMaskOrdering = 0x1F;

// A factory for a page class with a default constructor.
template<class Page>
std::unique_ptr<QORDialogWnd> MakePage()
{
    return std::make_unique<Page>();
}

} // namespace zenolo
