// The property codes of the text column CompProps of the component tables.
//
// A part's yes/no properties are stored as a run of codes, each followed by
// "|" ("typevf|parts|packs|"), so a criterion tests one with
// "compprops like '%<code>|%'" (or "not like" for a property the part lacks).
// The codes of one check-box group are alternatives; each holds its group's
// word, which the group line relies on to put " or " between conditions.
#pragma once

#include <array>
#include <string_view>

namespace kestrova {

enum class TCompPropsGroup {
  OpAmpTopology,
  ComparatorOutput,
  SingleFlag,  // one flag line each, no group line
  Channels,
  Package,
  TemperatureGrade,
};

// The word every code of a check-box group holds; empty for single flags.
constexpr std::string_view CompPropsGroupWord(TCompPropsGroup Group) {
  switch (Group) {
    case TCompPropsGroup::OpAmpTopology:
    case TCompPropsGroup::ComparatorOutput:
      return "type";
    case TCompPropsGroup::Channels:
      return "part";
    case TCompPropsGroup::Package:
      return "pack";
    case TCompPropsGroup::TemperatureGrade:
      return "temp";
    case TCompPropsGroup::SingleFlag:
      break;
  }
  return "";
}

struct TCompPropsCode {
  std::string_view Code;
  std::string_view Meaning;
  TCompPropsGroup Group;
};

inline constexpr std::array<TCompPropsCode, 38> kCompPropsCodes = {{
    {"typevf", "voltage feedback", TCompPropsGroup::OpAmpTopology},
    {"typecf", "current feedback", TCompPropsGroup::OpAmpTopology},
    {"typeo", "other", TCompPropsGroup::OpAmpTopology},
    {"typepp", "push-pull", TCompPropsGroup::ComparatorOutput},
    {"typeocd", "open collector/drain", TCompPropsGroup::ComparatorOutput},
    {"typed", "differential", TCompPropsGroup::ComparatorOutput},
    {"typeo", "other", TCompPropsGroup::ComparatorOutput},
    {"typesd", "disable/shutdown", TCompPropsGroup::SingleFlag},
    {"typeQGRADE", "Q-grade qualified", TCompPropsGroup::SingleFlag},
    {"typechop", "chopper, zero-drift, auto-zero", TCompPropsGroup::SingleFlag},
    {"typeEMI", "EMI hardened", TCompPropsGroup::SingleFlag},
    {"typeDCOMP", "decompensated; its absence means unity-gain stable",
     TCompPropsGroup::SingleFlag},
    {"typeHIC", "high capacitive load drive", TCompPropsGroup::SingleFlag},
    {"typeMULT", "multi-function", TCompPropsGroup::SingleFlag},
    {"typerri", "rail-to-rail input", TCompPropsGroup::SingleFlag},
    {"parts", "single", TCompPropsGroup::Channels},
    {"partd", "dual", TCompPropsGroup::Channels},
    {"partt", "triple", TCompPropsGroup::Channels},
    {"partq", "quad", TCompPropsGroup::Channels},
    {"partsp", "other", TCompPropsGroup::Channels},
    {"packs", "SOIC/SOP/SSOP", TCompPropsGroup::Package},
    {"packd", "DIP", TCompPropsGroup::Package},
    {"packt", "SOT-23", TCompPropsGroup::Package},
    {"pack5", "SOT-553", TCompPropsGroup::Package},
    {"packc", "can", TCompPropsGroup::Package},
    {"packf", "flatpack", TCompPropsGroup::Package},
    {"packl", "LCC", TCompPropsGroup::Package},
    {"packu", "CSP/BGA", TCompPropsGroup::Package},
    {"packa", "SC-70", TCompPropsGroup::Package},
    {"packp", "TSSOP", TCompPropsGroup::Package},
    {"packm", "MSOP/VSSOP", TCompPropsGroup::Package},
    {"packq", "DFN/QFN/SON", TCompPropsGroup::Package},
    {"packo", "other", TCompPropsGroup::Package},
    {"tempc", "commercial", TCompPropsGroup::TemperatureGrade},
    {"tempi", "industrial", TCompPropsGroup::TemperatureGrade},
    {"tempm", "military", TCompPropsGroup::TemperatureGrade},
    {"tempa", "automotive", TCompPropsGroup::TemperatureGrade},
    {"tempo", "other", TCompPropsGroup::TemperatureGrade},
}};

}  // namespace kestrova
