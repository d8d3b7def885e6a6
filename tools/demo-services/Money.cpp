/*
 * Converts between decimal text and whole cents and applies rates given in hundredths of a
 * percent, all in 64-bit integer arithmetic.
 */
#include "tools/demo-services/Money.h"

namespace zenolo::services {

std::optional<Cents> ParseMoney(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    Cents whole = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] != '.'; ++i) {
        // Refusing any further digit once whole passes one billion keeps whole below about 10^10
        // before it is multiplied by 100, well inside int64.
        if (text[i] < '0' || text[i] > '9' || whole > 1'000'000'000)
            return std::nullopt;
        whole = whole * 10 + (text[i] - '0');
    }
    // Text with no digit before the period, such as ".5" or "-", is refused; "1." is refused
    // below.
    if (i == 0)
        return std::nullopt;
    Cents fraction = 0;
    if (i < text.size()) {
        const std::string_view decimals = text.substr(i + 1);
        if (decimals.empty() || decimals.size() > 2)
            return std::nullopt;
        for (char c : decimals) {
            if (c < '0' || c > '9')
                return std::nullopt;
        }
        fraction = (decimals[0] - '0') * 10 + (decimals.size() > 1 ? decimals[1] - '0' : 0);
    }
    const Cents cents = whole * 100 + fraction;
    return negative ? -cents : cents;
}

std::string FormatMoney(Cents cents)
{
    std::string sign = cents < 0 ? "-" : "";
    const Cents value = cents < 0 ? -cents : cents;
    std::string fraction = std::to_string(value % 100);
    if (fraction.size() < 2)
        fraction.insert(0, "0");
    return sign + std::to_string(value / 100) + "." + fraction;
}

Cents PercentOf(Cents amount, std::int64_t basisPoints)
{
    const std::int64_t product = amount * basisPoints; // cents x 1/10000
    const std::int64_t half = 5000;
    // Adding 5000 before the integer division rounds the result: 1999 x 610 = 1219390, plus 5000
    // gives 1224390, and dividing by 10000 gives 122 cents; -1999 gives -122.
    return product >= 0 ? (product + half) / 10000 : -((-product + half) / 10000);
}

} // namespace zenolo::services
