#!/usr/bin/env bash
# The floor check passes on the engine as it is and fails on a copy with one
# upward include planted in each of the cursor's reading and writing floors,
# and on one with the core reaching into the dataset layer beyond its errors.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/check_floors.sh" > /dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for plant in \
    "cursor/read/read_cursor.cpp:engine/cursor/write/data_cursor.h" \
    "cursor/write/record_changes.cpp:engine/cursor/maintenance/table_alter.h" \
    "expr/filter/locate.cpp:engine/cursor/maintenance/table_stream.h" \
    "core/base/engine_error.cpp:platform/dataset/data_set.h"; do
  file=${plant%%:*}
  header=${plant#*:}
  rm -rf "$scratch/engine"
  cp -r "$here/../engine" "$scratch/engine"
  sed -i "1i #include \"$header\"" "$scratch/engine/$file"
  if "$here/check_floors.sh" "$scratch/engine" > /dev/null; then
    echo "the floor check missed $header planted in $file"
    exit 1
  fi
done

# The components' sub-folders and the program's floors: an upward include
# planted in a copy of the tree fails the check, which names the header.
for plant in \
    "engine/components/admin/session_administration.cpp:engine/components/session/session.h" \
    "engine/components/data_set/kolvex_data_set.cpp:engine/components/table/kolvex_table.h" \
    "app/base/database_age.cpp:app/shell/form_registry.h" \
    "app/update/proxy_settings.cpp:app/search/search_values.h" \
    "app/search/forms/find_comps.cpp:app/shell/forms/main_window.h"; do
  file=${plant%%:*}
  header=${plant#*:}
  rm -rf "$scratch/engine" "$scratch/platform" "$scratch/app"
  cp -r "$here/../engine" "$here/../platform" "$here/../app" "$scratch"
  sed -i "1i #include \"$header\"" "$scratch/$file"
  if [[ $("$here/check_floors.sh" "$scratch/engine" 2>&1 || true) != *"$header"* ]]; then
    echo "the floor check missed $header planted in $file"
    exit 1
  fi
done
