#pragma once
// Amounts of money in whole cents, so sums never drift; written with two decimals and a period
// whatever the locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zenolo::services {

using Cents = std::int64_t;

// "12", "12.5", "12.50", "-3.05" -> cents; none for anything else (more than two decimals too).
std::optional<Cents> ParseMoney(std::string_view text);
// 1250 -> "12.50", -305 -> "-3.05".
std::string FormatMoney(Cents cents);
// amount x percent / 100, rounded half away from zero to whole cents. percent in hundredths of a
// percent (6.10 % = 610).
Cents PercentOf(Cents amount, std::int64_t basisPoints);

} // namespace zenolo::services
