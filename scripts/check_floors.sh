#!/usr/bin/env bash
# Fails when an engine file includes a header of a higher floor, within its
# subsystem or across subsystems. A file may include its own floor, the
# floors below it and every floor of the subsystems below its own; of the
# cursor's maintenance floor (whole-table work), the subsystems above reach
# only what their table statements need.
#
# The components' sub-folders and the program's floors (app/ beside the
# engine folder) are checked the same way.
#
# Usage: check_floors.sh [ENGINE_DIR]   (default: the engine/ of this tree)
set -euo pipefail
cd "${1:-$(dirname "$0")/../engine}"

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
# Of platform/, the engine reaches only the dataset layer's exception classes
# (its error is a database error of that layer).
while IFS=: read -r file line include; do
  echo "$file:$line: includes a platform header other than the dataset layer's errors: $include"
  status=1
done < <(grep -rn --include='*.h' --include='*.cpp' '#include "platform/' "${subsystems[@]}" |
           grep -v '#include "platform/dataset/errors.h"' || true)
while IFS=: read -r file line include; do
  echo "$file:$line: includes the components above it: $include"
  status=1
done < <(grep -rn --include='*.h' --include='*.cpp' '#include "engine/components/' \
           "${subsystems[@]}" ../platform/dataset 2>/dev/null || true)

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

# The tree that holds engine/, platform/ and app/.
tree=$(cd .. && pwd)
check_component_floors "$tree"
check_app_floors "$tree"
exit $status
