// The check boxes the three find forms share, with the condition each adds
// to its group line when ticked: the number of channels and the packages.
// The group line joins the conditions of the ticked boxes in table order,
// so each form's order is part of its statement text.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "app/search/find_base.h"

namespace kestrova {

inline constexpr std::array<TBoxCondition, 5> kChannelConditions = {{
    {"ChkPartsSingle", "compprops like '%parts|%'"},
    {"ChkPartsDual", "compprops like '%partd|%'"},
    {"ChkPartsTriple", "compprops like '%partt|%'"},
    {"ChkPartsQuad", "compprops like '%partq|%'"},
    {"ChkPartsOther", "compprops like '%partsp|%'"},
}};

// The packages of every form, in the forms' order; SOT-553 is not among them.
inline constexpr std::array<TBoxCondition, 12> kPackageConditions = {{
    {"ChkPackSOIC", "compprops like '%packs|%'"},
    {"ChkPackDIP", "compprops like '%packd|%'"},
    {"ChkPackTiny", "compprops like '%packt|%'"},
    {"ChkPackCan", "compprops like '%packc|%'"},
    {"ChkPackFlatpack", "compprops like '%packf|%'"},
    {"ChkPackLCC", "compprops like '%packl|%'"},
    {"ChkPackMicroSMD", "compprops like '%packu|%'"},
    {"ChkPackSC70", "compprops like '%packa|%'"},
    {"ChkPackTSSOP", "compprops like '%packp|%'"},
    {"ChkPackMSOP", "compprops like '%packm|%'"},
    {"ChkPackLLP", "compprops like '%packq|%'"},
    {"ChkPackOther", "compprops like '%packo|%'"},
}};

// The packages with SOT-553 placed after the box named After, which must be
// one of them: the op amps list it after SOT-23, the comparators after
// CSP/BGA, the buffers not at all.
consteval std::array<TBoxCondition, kPackageConditions.size() + 1> PackagesWithSot553After(
    std::string_view After) {
  std::array<TBoxCondition, kPackageConditions.size() + 1> packages{};
  std::size_t next = 0;
  for (const TBoxCondition& package : kPackageConditions) {
    packages[next++] = package;
    if (package.Box == After) packages[next++] = {"ChkPackSOT553", "compprops like '%pack5|%'"};
  }
  if (next != packages.size()) throw std::invalid_argument("no package box of that name");
  return packages;
}

}  // namespace kestrova
