/*
 * Keeps every secret in one never-destroyed registry behind one mutex. It holds two kinds of
 * entry: Hold copies, each tagged with an id, and watched field pointers that are read only when a
 * snapshot is taken. Snapshot merges both into a SecretList, whose Add drops empty texts and
 * repeats, and which zeroes its texts when it is destroyed or assigned.
 */
#include "framework/app/SecretRegistry.h"

#include <algorithm>
#include <mutex>

namespace zenolo {

void WipeText(std::wstring &text)
{
    // Writing through a volatile pointer keeps the zeroing stores, even though clear follows at
    // once.
    volatile wchar_t *p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

void WipeText(std::string &text)
{
    volatile char *p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

SecretList::SecretList(std::initializer_list<KnownSecret> secrets)
{
    for (const KnownSecret &secret : secrets)
        Add(secret.kind, secret.text);
}

SecretList::~SecretList()
{
    Wipe();
}

SecretList::SecretList(SecretList &&other) noexcept
    : m_items(std::move(other.m_items))
{
    // Emptied so that the source's destructor has nothing left to wipe.
    other.m_items.clear();
}

SecretList &SecretList::operator=(SecretList &&other) noexcept
{
    if (this != &other) {
        // This list's own texts are zeroed before their storage is replaced.
        Wipe();
        m_items = std::move(other.m_items);
        other.m_items.clear();
    }
    return *this;
}

void SecretList::Add(SecretKind kind, std::wstring_view text)
{
    if (text.empty())
        return;
    // A repeat is the same text of the same kind; an equal text of another kind is kept as a
    // second entry.
    for (const KnownSecret &known : m_items)
        if (known.kind == kind && known.text == text)
            return;
    m_items.push_back(KnownSecret{kind, std::wstring(text)});
}

void SecretList::Wipe()
{
    for (KnownSecret &secret : m_items)
        WipeText(secret.text);
    m_items.clear();
}

namespace {

struct Held
{
    std::uint64_t id = 0;
    KnownSecret secret;
};

struct Watched
{
    SecretKind kind = SecretKind::Password;
    const std::wstring *field = nullptr;
};

struct Registry
{
    std::mutex lock;
    std::uint64_t nextId = 1;
    std::vector<Held> held;
    std::vector<Watched> watched;
};

// Never destroyed: records live in process-wide lists whose destructors may run after this
// file's statics, and each hold and record takes its secret out (wiped) when it goes.
Registry &TheRegistry()
{
    static Registry *registry = new Registry;
    return *registry;
}

} // namespace

SecretRegistry::Hold::Hold(SecretKind kind, std::wstring_view text)
{
    if (text.empty())
        return;
    Registry &registry = TheRegistry();
    std::scoped_lock lock(registry.lock);
    // Ids start at 1, so an m_id of 0 (an empty text) tells the destructor that nothing is held.
    m_id = registry.nextId++;
    registry.held.push_back(Held{m_id, KnownSecret{kind, std::wstring(text)}});
}

SecretRegistry::Hold::~Hold()
{
    if (!m_id)
        return;
    Registry &registry = TheRegistry();
    std::scoped_lock lock(registry.lock);
    auto it = std::find_if(registry.held.begin(), registry.held.end(),
                           [this](const Held &entry) { return entry.id == m_id; });
    if (it != registry.held.end()) {
        // Zeroed in place before erase moves or frees the vector's storage.
        WipeText(it->secret.text);
        registry.held.erase(it);
    }
}

void SecretRegistry::Watch(SecretKind kind, const std::wstring *field)
{
    if (!field)
        return;
    Registry &registry = TheRegistry();
    std::scoped_lock lock(registry.lock);
    // Only the pointer is kept, so the field must outlive its Watch until Unwatch. Watching one
    // field twice adds two entries, and Unwatch removes both.
    registry.watched.push_back(Watched{kind, field});
}

void SecretRegistry::Unwatch(const std::wstring *field)
{
    Registry &registry = TheRegistry();
    std::scoped_lock lock(registry.lock);
    std::erase_if(registry.watched, [field](const Watched &entry) { return entry.field == field; });
}

SecretList SecretRegistry::Snapshot()
{
    SecretList list;
    Registry &registry = TheRegistry();
    std::scoped_lock lock(registry.lock);
    for (const Held &entry : registry.held)
        list.Add(entry.secret.kind, entry.secret.text);
    // The field's current value is read here; an empty one is dropped by Add.
    for (const Watched &entry : registry.watched)
        list.Add(entry.kind, *entry.field);
    return list;
}

} // namespace zenolo
