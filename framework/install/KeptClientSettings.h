#pragma once
// What a reinstall keeps of the person's client configuration. A later installer run brings the
// new template of the installation set; the person's own file holds their choices (the date of
// the last update offer, their pictures folder, the network limits they set). The new template
// is the base, and every choice of the person is carried into it:
//
// - Elements are matched by their name and their `appName`, else their `id` (without regard to
//   case); the root matches the root.
// - An attribute of the person's element is carried unless it still has the value the previous
//   template gave it (what the person never changed follows the new template) or the new
//   template already has that value.
// - An element of the person's that the new template lacks is kept, unless it is exactly the
//   previous template's element (the maker dropped it and the person never touched it).
// - The schema attributes (`xmlns`, `xmlns:*`, `xsi:*`) are the writer's, never carried.
//
// Without the previous template every value of the person's counts as a choice.

#include "platform/xml/XmlParser.h"

#include <memory>
#include <string>
#include <vector>

namespace zenolo {

class XmlElement;

struct KeptClientSettings
{
    // What was carried, one line each: "AppResource ZenoloStudio: appNotification", or an
    // element kept whole: "FileServerResource MyScans".
    std::vector<std::wstring> carried;
};

// The element tree of a parsed node, schema attributes left out (the writer adds its own).
std::unique_ptr<XmlElement> ElementFromNode(const xml::XmlNode &node);

// Carries the person's choices into newTemplate (changed in place). previousTemplate may be null.
KeptClientSettings CarryClientSettings(const xml::XmlNode &person, XmlElement &newTemplate,
                                       const xml::XmlNode *previousTemplate);

using ParsedDocument = std::unique_ptr<xml::XmlNode>;

// The document element of bytes, without validation and without anything from outside (entity
// references stay unresolved, paths stay the text written); none, and why says why, when they are
// no whole document or exceed limit. Nothing is reported: the caller says in its own words what it
// did with a file it could not read.
ParsedDocument ParseQuietly(const std::string &bytes, size_t limit, std::wstring &why);

// Sets one attribute (by token) of this program's element (the child whose appName is appName) in
// a client configuration, the rest of the file kept as the person has it: the schema attributes
// refer to the entities of its DTD again, paths stay in their root form. The file is replaced
// whole or left as it was; false when it cannot be read, holds no such element, or keeps a value
// this system cannot carry.
bool SetClientSetting(const std::wstring &path, std::wstring_view appName, int token,
                      const std::wstring &value);

} // namespace zenolo
