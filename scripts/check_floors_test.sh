#!/usr/bin/env bash
# The floor check passes on the tree as it is and fails on a copy with one
# upward include planted: in each of the cursor's reading and writing floors,
# the core reaching into the dataset layer, and in the platform floors (the
# exception base, the dataset layer reaching the engine or Qt, the INI files
# reaching the dataset layer, the Qt glue reaching rich text).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/check_floors.sh" > /dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for plant in \
    "engine/cursor/read/read_cursor.cpp:\"engine/cursor/write/data_cursor.h\"" \
    "engine/cursor/write/record_changes.cpp:\"engine/cursor/maintenance/table_alter.h\"" \
    "engine/expr/filter/locate.cpp:\"engine/cursor/maintenance/table_stream.h\"" \
    "engine/core/base/engine_error.cpp:\"platform/dataset/errors.h\"" \
    "platform/errors/database_error.h:\"platform/dataset/errors.h\"" \
    "platform/dataset/errors.cpp:\"engine/core/base/engine_error.h\"" \
    "platform/dataset/field.cpp:<QString>" \
    "platform/ini/ini_file.cpp:\"platform/dataset/string_list.h\"" \
    "platform/qt/text_1252.cpp:\"platform/richtext/rtf_reader.h\""; do
  file=${plant%%:*}
  header=${plant#*:}
  rm -rf "$scratch/engine" "$scratch/platform"
  cp -r "$here/../engine" "$here/../platform" "$scratch"
  sed -i "1i #include $header" "$scratch/$file"
  if "$here/check_floors.sh" "$scratch" > /dev/null; then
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
  if [[ $("$here/check_floors.sh" "$scratch" 2>&1 || true) != *"$header"* ]]; then
    echo "the floor check missed $header planted in $file"
    exit 1
  fi
done
