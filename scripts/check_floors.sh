#!/usr/bin/env bash
# Fails when a file of the storage core includes a header of a higher floor.
# The floors, bottom to top; a file may include its own floor and those below.
set -euo pipefail
cd "$(dirname "$0")/../engine/core"

floors=(base text process file cache lock table_file database)
declare -A rank
for i in "${!floors[@]}"; do rank[${floors[$i]}]=$i; done

status=0
for floor in "${floors[@]}"; do
  while IFS=: read -r file line include; do
    target=${include#*\"engine/core/}
    target=${target%%/*}
    if [[ -z ${rank[$target]+x} ]]; then
      echo "$file:$line: includes a header outside the floors: $include"
      status=1
    elif (( rank[$target] > rank[$floor] )); then
      echo "$file:$line: floor $floor includes floor $target: $include"
      status=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '#include "engine/core/' "$floor" || true)
done
exit $status
