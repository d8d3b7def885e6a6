// Style loading on any bytes: the input is read as a product's storyboard beside the demo
// style's other files, expanded into the style's element tree with the real render node and
// effect classes (which read the numbers, times and effect settings), and timed.

#include "fuzz/FuzzSupport.h"

#include "framework/xml/XmlDocument.h"
#include "model/QORDatabase.h"
#include "model/QORPresentation.h"
#include "model/StyleDocuments.h"
#include "render/CSubgraph.h"

#include <filesystem>

using namespace zenolo;

namespace {

// The demo movie style's folder copied into the scratch folder once, so that the storyboard
// under test finds its layout and sample beside it.
std::wstring StyleFolder()
{
    static const std::wstring folder = [] {
        const auto from = std::filesystem::path(ZENOLO_SOURCE_DIR) / "demo" / "QORMediaServer" /
                          "QOR-10-0001";
        const auto to = fuzz::Scratch() / "style";
        std::filesystem::create_directories(to);
        std::filesystem::copy(from, to, std::filesystem::copy_options::overwrite_existing);
        return fuzz::ScratchSystemPath() + L"\\style";
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::InitModel();
    const std::wstring folder = StyleFolder();
    const std::wstring path = fuzz::WriteScratchFile("style/Storyboard.xml", data, size);
    {
        // The whole document through the style reader, as a style folder's files are read.
        LoadStyleDocument(path, false);
    }
    QORPresentation presentation(path);
    presentation.Expand(false);
    if (CSubgraph *subgraph = presentation.GetSubgraph())
        subgraph->GetEnd(TIME_RAW, TIME_RAW);
    return 0;
}
