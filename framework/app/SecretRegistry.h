#pragma once
// The secrets the program holds, known in one place, so that whatever it shows, logs or writes
// can be searched for them without its callers having to name them: the account password of
// every server record for as long as the record lives, and the card number and code while a
// payment is being made. What the registry keeps lives in memory only and is overwritten with
// zeros when it is let go.
//
// Threads: held and read from any thread; the registry's lock is never held while anything
// else is called.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

// Overwrites the characters (or bytes) with zeros in a way the compiler keeps, then empties the
// text. For buffers that held card data or passwords.
void WipeText(std::wstring &text);
void WipeText(std::string &text);

enum class SecretKind {
    CardNumber, // its digits are the secret, whatever separates them
    CardCode,
    Password,
};

struct KnownSecret
{
    SecretKind kind = SecretKind::Password;
    std::wstring text;
};

// A list of secrets that wipes its texts when it goes.
class SecretList
{
public:
    SecretList() = default;
    SecretList(std::initializer_list<KnownSecret> secrets);
    ~SecretList();
    SecretList(SecretList &&other) noexcept;
    SecretList &operator=(SecretList &&other) noexcept;
    SecretList(const SecretList &) = delete;
    SecretList &operator=(const SecretList &) = delete;

    void Add(SecretKind kind, std::wstring_view text);
    const std::vector<KnownSecret> &items() const { return m_items; }
    bool empty() const { return m_items.empty(); }

private:
    void Wipe();
    std::vector<KnownSecret> m_items;
};

class SecretRegistry
{
public:
    // Holds a copy of one secret from its construction to its destruction (an empty text holds
    // nothing). For the card data of a payment while it is sent and its answer handled.
    class Hold
    {
    public:
        Hold(SecretKind kind, std::wstring_view text);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        std::uint64_t m_id = 0;
    };

    // A field that holds a secret whenever it is read (a server record's password, which may be
    // set at any time of the record's life): read afresh by every Snapshot until Unwatch.
    static void Watch(SecretKind kind, const std::wstring *field);
    static void Unwatch(const std::wstring *field);

    // Every secret known now: not empty, each text once.
    static SecretList Snapshot();
};

} // namespace zenolo
