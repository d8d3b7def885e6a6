#pragma once
// What a style's cabinet may put into the server root, decided in one place for every road a
// cabinet takes (a download, a cabinet lying in the installation): the style's own folder
// ("<prefix>MediaServer\<sku>"), the folders of the products its "BuildAssembly.xml" names and
// the song folders ("<prefix>AudioServer\<sku>") the documents of the style and of those
// products name, nothing else. A package that holds anything more (a file at the server root, a
// folder of another style or song, the configuration, a schema or a DTD, names that differ only
// in case from each other or from a name in the installation, a link, a name too long for the
// installation) is refused whole. A product or song folder the installation holds whole already
// stays as it is: a package never replaces what another style installed.
//
// It examines the unpacked cabinet, never the installation's copy, so the whole-style check and
// the installation look at the very same files.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

namespace xml {
struct XmlNode;
}

class StylePackage
{
public:
    // A folder of the package put in place whole, as a path relative to the server root
    // ("QORMediaServer\\QOR-10-0002").
    struct Unit
    {
        std::wstring relative;
    };

    // unpacked: the folder the cabinet was unpacked into; root: the server root.
    StylePackage(std::wstring unpacked, std::wstring sku, std::wstring root);

    // Examines the package. False when it is refused; Refusal() then says why, in words that
    // can follow "The style <sku> could not be installed: ".
    bool Examine();
    const std::wstring &Refusal() const { return m_refusal; }
    // The folders to put in place, the style's own folder last.
    const std::vector<Unit> &Units() const { return m_units; }
    // The style's own folder relative to the server root.
    std::wstring OwnFolder() const;

    // ---- what "whole" means for a folder the installation holds
    // A style or product folder: its "BuildRequirements.xml" and either its mark (every file it
    // lists, at its size) or, without one, every XML document in it read to its end.
    static bool IsFolderWhole(const std::wstring &folder);
    // A song folder: there, and its mark (when it has one) holds.
    static bool IsSongFolderWhole(const std::wstring &folder);
    // The mark's text of a folder: one "<size> <path>" line per file.
    static std::string MarkText(const std::wstring &folder);
    // The document element of an XML file read to its end without validation; null when the
    // file is missing or breaks off.
    static std::unique_ptr<xml::XmlNode> ReadDocument(const std::wstring &path);
    // The skus of the products an assembly document names (safe names only, not its own).
    static std::vector<std::wstring> AssembledProducts(const xml::XmlNode &assembly,
                                                       std::wstring_view own);

    // The longest path of a file in the installation, in characters.
    static constexpr size_t kMaxPathLength = 1023;
    // The name of the mark a placed folder carries.
    static constexpr wchar_t kInstalledMark[] = L".installed";

private:
    bool Refuse(std::wstring text);
    bool ExamineNames(const std::wstring &relative);
    void CollectSongs(const std::wstring &folder, std::vector<std::wstring> &songs) const;
    bool CheckAgainstDisk(const std::wstring &relative);

    std::wstring m_unpacked;
    std::wstring m_sku;
    std::wstring m_root;
    std::wstring m_refusal;
    std::vector<Unit> m_units;
};

} // namespace zenolo
