/*
 * Implements the base data element and the process-wide registry of data classes. Reading runs
 * XmlRead, then ReadAttribute for each attribute, then ReadChild for each child. ReadChild asks
 * Create for the class registered under the child's name, appends the new object and lets it read
 * itself recursively; a child whose name is not registered is reported and skipped. Classes must
 * be registered before any reading, because Create finds nothing in an empty registry.
 * RegisterClass, Create, ClearRegistry and RegistrySize take one mutex, so readers on other
 * threads see whole records. TypeCodeOf and the sku check that guards folder names live here too.
 */
#include "model/QORData.h"

#include "framework/xml/ElementTypes.h"
#include "framework/app/ReportError.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Text.h"

#include <mutex>
#include <vector>

namespace zenolo {

namespace {

// Create matches the name case-insensitively; RegisterClass also enters the code in the
// element-type table.
struct DataClassRecord
{
    std::uint32_t code;
    std::wstring name;
    QORData::CreateFunction create;
};

// Filled at start-up and emptied at exit, but read by the preview loader thread in between:
// a lock keeps a late registration from moving records under a reader.
std::mutex &RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<DataClassRecord> &DataClassRegistry()
{
    static std::vector<DataClassRecord> registry;
    return registry;
}

} // namespace

QORData::QORData() : QORData(dcode::Data, L"Data") {}

QORData::QORData(const XmlElement &element) : QORData(dcode::Data, element) {}

QORData::QORData(std::uint32_t code, const wchar_t *name) : XmlElement(name)
{
    // The class code is stored as the element's type id, so code that reads only XmlElement type
    // ids still sees the class.
    SetTypeId(static_cast<int>(code));
}

QORData::QORData(std::uint32_t code, const XmlElement &element) : XmlElement(element, true)
{
    SetTypeId(static_cast<int>(code));
}

QORData::QORData(const QORData &source, bool deep) : XmlElement(source, deep)
{
    // The type id is taken from the source, so a derived object copied here keeps its class code.
    SetTypeId(source.GetTypeId());
}

QORData::~QORData() = default;

std::unique_ptr<XmlElement> QORData::Clone(bool deep) const
{
    return std::make_unique<QORData>(*this, deep);
}

bool QORData::IsElementName(std::wstring_view name, bool acceptBases) const
{
    // Only the exact name matches, whatever acceptBases says; derived classes add their bases
    // themselves.
    const wchar_t *own = GetElementName();
    return own && EqualsNoCase(name, own);
}

bool QORData::IsType(std::uint32_t code, bool acceptBases) const
{
    // "Data" itself only by equality: every data code carries its bit.
    return code == dcode::Data;
}

bool QORData::IsSceneBase(std::uint32_t code)
{
    // SceneData's bits are 0x10000010, so 0x10000011 passes, while plain Data passes only by
    // equality.
    return (code & dcode::SceneData) == dcode::SceneData || code == dcode::Data;
}

bool QORData::IsSceneBaseName(std::wstring_view name)
{
    return EqualsNoCase(name, L"SceneData") || EqualsNoCase(name, L"Data");
}

int QORData::ReadAttribute(const XmlAttribute &attribute)
{
    // The value comes from a parsed element: its entities are decoded and its paths expanded
    // already, so it is stored as it is (decoding it twice would turn "&amp;lt;" into "<").
    std::wstring value = Truncated(attribute.GetValue(), 2048);
    const int id = attribute.GetTokenId();
    // Id 0 and the unknown id never match an existing attribute, so each such attribute is
    // appended, even when its name repeats.
    XmlAttribute *existing = id != 0 && id != kUnknownTokenId ? GetAttribute(id, false) : nullptr;
    if (existing) {
        // An empty value deletes an existing attribute and is never stored fresh, yet it still
        // returns 1.
        if (value.empty())
            DeleteAttribute(existing);
        else
            existing->SetValue(value);
        return 1;
    }
    if (!value.empty()) {
        auto copy = std::make_unique<XmlAttribute>(XmlAttribute::Parsed{}, attribute.GetName(),
                                                   std::move(value));
        copy->SetTokenId(id);
        copy->SetRaw(attribute.IsRaw());
        AttachAttribute(std::move(copy));
    }
    return 1;
}

int QORData::ReadChild(const XmlDocument *document, const XmlElement &child)
{
    std::unique_ptr<QORData> created = Create(child.GetName());
    // An unregistered name gives null: the child is left out and XmlRead reports it.
    if (!created)
        return 0;
    QORData *data = created.get();
    AppendChild(std::move(created));
    // The child is appended before it reads. XmlRead only tests this result for nonzero and adds
    // one per child, so grandchildren's counts don't reach the parent.
    return data->XmlRead(document, child) + 1;
}

int QORData::XmlRead(const XmlDocument *document, const XmlElement &element)
{
    int count = 0;
    for (const auto &attribute : element.GetAttributes())
        count += ReadAttribute(*attribute);
    for (const auto &child : element.GetChildren()) {
        if (ReadChild(document, *child)) {
            ++count;
            continue;
        }
        // The report names the element's refId, its class, the document path and the rejected
        // child, with severity 3.
        const wchar_t *refId = GetAttributeValue(tok::refId);
        const wchar_t *name = GetElementName();
        ReportError("QORData::XmlRead", 3,
                    L"XML ELEMENT ERROR - %s (%s class): \n\t(file) %s, \n\t(element) \"%s\".",
                    refId ? refId : L"", name ? name : L"",
                    document ? document->GetPath() : std::wstring(), child->GetName());
    }
    return count;
}

const wchar_t *QORData::GetAttributeValue(int id) const
{
    const XmlAttribute *attribute = GetAttribute(id);
    return attribute ? attribute->GetValue().c_str() : nullptr;
}

XmlAttribute *QORData::SetAttributeValue(int id, std::wstring_view value)
{
    // Id 0 never matches an existing attribute, so a non-empty value is appended.
    if (id != 0) {
        if (XmlAttribute *attribute = GetAttribute(id, false)) {
            if (!value.empty()) {
                attribute->SetValue(value);
                return attribute;
            }
            DeleteAttribute(attribute);
            return nullptr;
        }
    }
    if (value.empty())
        return nullptr;
    return AddAttribute(id, value);
}

void QORData::RegisterClass(std::uint32_t code, std::wstring_view name, CreateFunction create)
{
    // A name registered twice gets a second record, and Create uses the first one.
    RegisterElementType(static_cast<int>(code), name);
    std::scoped_lock lock(RegistryMutex());
    DataClassRegistry().push_back({code, std::wstring(name), create});
}

std::unique_ptr<QORData> QORData::Create(std::wstring_view name)
{
    CreateFunction create = nullptr;
    {
        std::scoped_lock lock(RegistryMutex());
        for (const auto &record : DataClassRegistry()) {
            if (EqualsNoCase(record.name, name)) {
                create = record.create;
                break;
            }
        }
    }
    // The factory runs after the lock is released, so a constructor that registers or creates
    // classes does not block on the mutex.
    return create ? create() : nullptr;
}

void QORData::ClearRegistry()
{
    std::scoped_lock lock(RegistryMutex());
    // After this call, Create returns null for every name until classes register again.
    DataClassRegistry().clear();
}

size_t QORData::RegistrySize()
{
    std::scoped_lock lock(RegistryMutex());
    return DataClassRegistry().size();
}

std::uint32_t TypeCodeOf(const XmlElement *element)
{
    if (!element)
        return 0;
    // A data element's virtual class code wins over its stored type id; a null element gives 0.
    if (auto data = dynamic_cast<const QORData *>(element))
        return data->GetTypeCode();
    return static_cast<std::uint32_t>(element->GetTypeId());
}

bool IsSafeSku(std::wstring_view sku)
{
    // "A/B" fails at the slash and ".." fails the substring test, while "style-01.v2" passes.
    if (sku.empty() || sku.size() > 127 || sku.find(L"..") != std::wstring_view::npos)
        return false;
    for (wchar_t c : sku) {
        bool ok = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9')
                  || c == L'.' || c == L'_' || c == L'-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace zenolo
