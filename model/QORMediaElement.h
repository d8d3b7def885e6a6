#pragma once
// What the four media elements (video, text, image, audio) share: the source found through
// `refId`, the output path in a folder of their kind, drops of their own kind only, the checks
// before a preview attaches their render node, and the copy of the user's file into an order's
// input folder.

#include "model/QORElement.h"
#include "platform/base/Result.h"

#include <string>
#include <string_view>

namespace zenolo {

class XmlDocument;

namespace media {

// `refId` naming another node: that node's source path; otherwise the base rule.
std::wstring SourceByRefId(const QORElement &element, bool withName, bool withExtension);
// "<output folder>\\<kind folder>\\<name>.<extension>".
std::wstring OutputInFolder(const QORElement &element, std::wstring_view kindFolder);
// Data of the kind, an element's attribute bag (what a fill or an element drop hands over) or a
// change patch (which a copy template routes to the slots of its kind).
bool AcceptsData(const QORData *data, std::uint32_t dataCode);
// Checks the source before a preview attaches the node: false for a placeholder (silently), a
// missing path or file (reported with the texts of the kind); on success path is the file.
struct SourceCheck
{
    const char *source;          // the reporting function
    const wchar_t *placeholder;  // "EMPTY.AVI", ...
    const wchar_t *noFileText;   // "No ... file was assigned to ... element %s."
    const wchar_t *missingText;  // "The file: %s\n does not exist for ... element %s."
    bool skipExistence = false;  // an image sequence names a numbered series, not one file
};
bool CheckSource(const QORElement &element, const SourceCheck &check, std::wstring &path);
// The data element a video, audio or image slot writes into an order's build request, under
// parent: `refId` ("<parent's id>/<id>") for stock media, `src` the source path, copied into the
// request's input folder of the kind unless it lies in a folder the media servers fill, and the
// slot's `caption` when the kind carries one. Null when the slot writes nothing: no parent, not
// modified, or its source named through `refId`.
struct SourceExport
{
    const wchar_t *dataName;     // "VideoData", ...
    const wchar_t *inputFolder;  // "Input\\Video", ...
    const wchar_t *serverFolder; // a path holding it is a server's file: "MediaServer"
    const wchar_t *otherServerFolder = nullptr;
    bool withCaption = false;
};
XmlElement *ExportSource(const QORElement &element, XmlDocument *request, XmlElement *parent,
                         const SourceExport &how);
// Measures the element's clip (its source path) through its render node: a video node probes the
// clip's rate, size and length, an audio node the file's length. A time-dynamic slot then takes
// the clip's length. The node's answer; E_NOTIMPL when the node measures no clips.
HRESULT ProbeClip(QORElement &element);
// Copies the user's file into "<request folder>\\<inputFolder>\\<file name>" and returns that
// relative path. A different file of the same name already copied there gets a new name
// ("name-2.ext", ...), so two clips from different folders never overwrite each other.
std::wstring CopyToInput(const XmlDocument *request, const std::wstring &file,
                         std::wstring_view inputFolder);
// A caption picture of the text as a thumbnail, made in memory (no shared temporary file).
std::unique_ptr<Image> TextPicture(std::wstring_view text);
// Decodes a text file's bytes: UTF-8 when valid, else Windows-1252.
std::wstring DecodeTextFile(std::string_view bytes);
// Places text into a format at its first "%s" only; every other "%" stays as written. At most
// 511 characters.
std::wstring ApplyTextFormat(std::wstring_view format, std::wstring_view text);

} // namespace media

} // namespace zenolo
