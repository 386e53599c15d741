#!/usr/bin/env bash
# Fails when a file of the engine or of platform/ includes a header its floor
# may not reach.
#
# Engine: a file may include its own floor, the floors below it and every
# floor of the subsystems below its own; of the cursor's maintenance floor
# (whole-table work), the subsystems above reach only what their table
# statements need. Of platform/, the engine reaches only the exception base
# (platform/errors), which its error derives from.
#
# Platform: each folder may include what its README's "May include" line
# names, as the table platform_may_include below spells it out.
#
# The components' sub-folders and the program's floors (app/) are checked
# the same way.
#
# Usage: check_floors.sh [ROOT]   (default: this tree; ROOT holds engine/,
# platform/ and app/)
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root/engine"

# Subsystems bottom to top, each with its floors bottom to top.
subsystems=(core cursor expr sql)
declare -A floors_of=(
  [core]="base text process file cache lock table_file database"
  [cursor]="key tree read write maintenance"
  [expr]="token parse verify eval range filter"
  [sql]="query prepare execute statement"
)
# The files of higher subsystems that may include the maintenance floor.
maintenance_users='^sql/execute/table_statements\.(h|cpp)$'

declare -A subsystem_rank floor_rank
for i in "${!subsystems[@]}"; do
  subsystem=${subsystems[$i]}
  subsystem_rank[$subsystem]=$i
  j=0
  for floor in ${floors_of[$subsystem]}; do floor_rank[$subsystem/$floor]=$j; j=$((j + 1)); done
done

status=0
for subsystem in "${subsystems[@]}"; do
  for floor in ${floors_of[$subsystem]}; do
    [[ -d $subsystem/$floor ]] || continue
    while IFS=: read -r file line include; do
      target=${include#*\"engine/}
      target_subsystem=${target%%/*}
      rest=${target#*/}
      target_floor=$target_subsystem/${rest%%/*}
      if [[ -z ${subsystem_rank[$target_subsystem]+x} || -z ${floor_rank[$target_floor]+x} ]]; then
        echo "$file:$line: includes a header outside the floors: $include"
        status=1
      elif (( subsystem_rank[$target_subsystem] > subsystem_rank[$subsystem] )); then
        echo "$file:$line: $subsystem includes the higher subsystem $target_subsystem: $include"
        status=1
      elif [[ $target_subsystem == "$subsystem" ]] &&
           (( floor_rank[$target_floor] > floor_rank[$subsystem/$floor] )); then
        echo "$file:$line: floor $floor includes floor ${rest%%/*}: $include"
        status=1
      elif [[ $target_floor == cursor/maintenance && $subsystem != cursor ]] &&
           ! [[ $file =~ $maintenance_users ]]; then
        echo "$file:$line: only table statements include the maintenance floor: $include"
        status=1
      fi
    done < <(grep -rn --include='*.h' --include='*.cpp' '#include "engine/' "$subsystem/$floor" || true)
  done
done
# The components sit above every engine floor: they may include the engine and
# the dataset layer of platform/, and nothing of the engine or the dataset
# layer includes them.
if [[ -d components ]]; then
  while IFS=: read -r file line include; do
    echo "$file:$line: components include a header outside the engine and the dataset layer: $include"
    status=1
  done < <(grep -rn --include='*.h' --include='*.cpp' '#include "' components |
           grep -v -e '#include "engine/' -e '#include "platform/dataset/' || true)
fi
# Of platform/, the engine reaches only the exception base below it and the
# dataset layer alike.
while IFS=: read -r file line include; do
  echo "$file:$line: includes a platform header other than the exception base: $include"
  status=1
done < <(grep -rn --include='*.h' --include='*.cpp' '#include "platform/' "${subsystems[@]}" |
           grep -v '#include "platform/errors/' || true)
while IFS=: read -r file line include; do
  echo "$file:$line: includes the components above it: $include"
  status=1
done < <(grep -rn --include='*.h' --include='*.cpp' '#include "engine/components/' \
           "${subsystems[@]}" || true)

# Platform folders, bottom to top: the quoted includes each may reach beyond
# its own folder (an extended regular expression over the included path;
# empty: none), in its sources and in its tests. No folder below the Qt glue
# includes Qt.
cd "$root/platform"
platform_folders=(errors dataset ini qt richtext)
declare -A platform_may_include=(
  [errors]=''
  [dataset]='^platform/errors/'
  [ini]='^engine/core/text/charset_1252\.h$'
  [qt]='^(platform/dataset/|engine/core/text/charset_1252\.h$)'
  [richtext]='^(engine/core/text/charset_1252\.h|platform/qt/text_1252\.h)$'
)
declare -A platform_tests_may_include=(
  [ini]='^engine/core/tests/'
  [qt]='^engine/'
)
declare -A platform_without_qt=([errors]=1 [dataset]=1 [ini]=1)
for folder in "${platform_folders[@]}"; do
  [[ -d $folder ]] || continue
  while IFS=: read -r file line include; do
    target=${include#*\"}
    target=${target%%\"*}
    [[ $target == platform/$folder/* ]] && continue
    allowed=${platform_may_include[$folder]}
    [[ -n $allowed && $target =~ $allowed ]] && continue
    allowed=${platform_tests_may_include[$folder]:-}
    [[ $file == $folder/tests/* && -n $allowed && $target =~ $allowed ]] && continue
    echo "$file:$line: platform/$folder may not include $target"
    status=1
  done < <(grep -rn --include='*.h' --include='*.cpp' '#include "' "$folder" || true)
  if [[ -n ${platform_without_qt[$folder]:-} ]]; then
    while IFS=: read -r file line include; do
      echo "$file:$line: platform/$folder includes Qt: $include"
      status=1
    done < <(grep -rn --include='*.h' --include='*.cpp' -E '#include <Q' "$folder" || true)
  fi
done
# Every platform folder is in the table, so that a new one is checked too.
for folder in */; do
  folder=${folder%/}
  if [[ -z ${platform_may_include[$folder]+x} ]]; then
    echo "platform/$folder: a folder the floor check does not know"
    status=1
  fi
done

# The components' floors, bottom to top. The session, dataset and query
# components share a floor: they include one another. The tests may include
# every floor.
check_component_floors() {
  [[ -d $1/engine/components ]] || return 0
  pushd "$1/engine" > /dev/null
  local -A rank=([params]=0 [admin]=1 [session]=2 [data_set]=2 [query]=2 [table]=3)
  local file line include floor target
  for floor in components/*/; do
    floor=${floor#components/}
    floor=${floor%/}
    [[ $floor == tests || -n ${rank[$floor]+x} ]] && continue
    echo "components/$floor: a folder outside the components' floors"
    status=1
  done
  while IFS= read -r file; do
    echo "$file: a component file outside the components' floors"
    status=1
  done < <(find components -maxdepth 1 -name '*.h' -o -maxdepth 1 -name '*.cpp')
  while IFS=: read -r file line include; do
    floor=${file#components/}
    floor=${floor%%/*}
    target=${include#*\"engine/components/}
    target=${target%%/*}
    [[ $floor == tests || -z ${rank[$floor]+x} ]] && continue
    if [[ -z ${rank[$target]+x} ]]; then
      echo "$file:$line: includes a component header outside the floors: $include"
      status=1
    elif (( rank[$target] > rank[$floor] )); then
      echo "$file:$line: component floor $floor includes floor $target: $include"
      status=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '#include "engine/components/' components || true)
  popd > /dev/null
}

# The program's floors: app/base below the search and the update, the shell
# (the windows and the start-up that wire them) above both; nothing of the
# engine or platform/ includes the program.
check_app_floors() {
  [[ -d $1/app ]] || return 0
  pushd "$1" > /dev/null
  local -A may_include=([base]="" [search]="base" [update]="base" [shell]="base search update")
  local file line include floor target
  while IFS=: read -r file line include; do
    floor=${file#app/}
    floor=${floor%%/*}
    target=${include#*\"app/}
    target=${target%%/*}
    if [[ -z ${may_include[$floor]+x} || -z ${may_include[$target]+x} ]]; then
      echo "$file:$line: includes a header outside the program's floors: $include"
      status=1
    elif [[ $target != "$floor" && " ${may_include[$floor]} " != *" $target "* ]]; then
      echo "$file:$line: app/$floor includes app/$target: $include"
      status=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '#include "app/' app || true)
  while IFS=: read -r file line include; do
    echo "$file:$line: includes the program above it: $include"
    status=1
  done < <(grep -rn --include='*.h' --include='*.cpp' '#include "app/' engine platform 2>/dev/null || true)
  popd > /dev/null
}

check_component_floors "$root"
check_app_floors "$root"
exit $status
