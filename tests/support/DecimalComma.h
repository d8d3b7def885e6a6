#pragma once
// A desktop whose locale writes numbers with a decimal comma ("de_DE.UTF-8"), as German, French,
// Spanish, Italian, Dutch and Russian desktops do. Where the machine has not got the locale
// installed, it is made once per test program from the system's locale sources (localedef) into
// a temporary folder, which LOCPATH then names for this process and the programs it starts.

#include <string>

namespace zenolo::test {

inline constexpr char kDecimalCommaLocale[] = "de_DE.UTF-8";

// The locale's name, ready for setlocale; empty, with the reason in why, when it can neither be
// found nor made.
std::string DecimalCommaLocale(std::string *why = nullptr);

// For its lifetime, the person's desktop has the decimal-comma locale: LC_ALL names it in the
// environment (what an application object and the programs started read) and the process locale
// is set to it (what an application object does when it is made). Both are put back afterwards.
// A locale that cannot be had fails the calling test; ok() then says false.
class DecimalCommaDesktop
{
public:
    DecimalCommaDesktop();
    ~DecimalCommaDesktop();
    DecimalCommaDesktop(const DecimalCommaDesktop &) = delete;
    DecimalCommaDesktop &operator=(const DecimalCommaDesktop &) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
    std::string m_oldLocale;
    bool m_hadLcAll = false;
    std::string m_oldLcAll;
};

// For its lifetime, the process locale is the C locale (the environment's LC_ALL as well), and
// afterwards what it was: the reference a decimal-comma run is compared with.
class CLocaleDesktop
{
public:
    CLocaleDesktop();
    ~CLocaleDesktop();
    CLocaleDesktop(const CLocaleDesktop &) = delete;
    CLocaleDesktop &operator=(const CLocaleDesktop &) = delete;

private:
    std::string m_oldLocale;
    bool m_hadLcAll = false;
    std::string m_oldLcAll;
};

// Whether the process locale now writes numbers with a comma (printf's "%.1f" of 0.5 is "0,5").
bool ProcessLocaleHasDecimalComma();

} // namespace zenolo::test
