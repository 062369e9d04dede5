# Turns the page's files into one C++ source of byte arrays, so that the
# server carries its page inside the binary and reads nothing at run time.
# Run as a script: cmake -DPAGE_DIR=... -DOUTPUT=... -P embed_page.cmake
# Every file under PAGE_DIR becomes one asset named by its path below that
# folder ("index.html", "app.js"); its content type follows its extension.

file(GLOB_RECURSE _files RELATIVE ${PAGE_DIR} ${PAGE_DIR}/*)
list(SORT _files)

# A CMake list cannot hold a "; charset=utf-8" (its semicolon splits the
# entry), so the text types get their charset after the look-up.
set(_types
  html "text/html"
  css "text/css"
  js "text/javascript"
  mjs "text/javascript"
  json "application/json"
  svg "image/svg+xml"
  png "image/png"
  ico "image/x-icon"
  woff2 "font/woff2"
  txt "text/plain")

set(_arrays "")
set(_table "")
set(_index 0)
foreach(_name ${_files})
  # Editors' backups and hidden files are no part of the page.
  if(_name MATCHES "(^|/)\\." OR _name MATCHES "~$")
    continue()
  endif()
  file(READ ${PAGE_DIR}/${_name} _hex HEX)
  string(LENGTH "${_hex}" _length)
  math(EXPR _size "${_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  # Lines of 32 bytes keep the generated file readable by a compiler's
  # diagnostics and by people.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n    " _bytes "${_bytes}")
  get_filename_component(_extension ${_name} LAST_EXT)
  string(SUBSTRING "${_extension}" 1 -1 _extension)
  string(TOLOWER "${_extension}" _extension)
  set(_type "application/octet-stream")
  list(FIND _types "${_extension}" _at)
  if(NOT _extension STREQUAL "" AND _at GREATER -1)
    math(EXPR _at "${_at} + 1")
    list(GET _types ${_at} _type)
    if(_type MATCHES "^text/")
      string(APPEND _type "; charset=utf-8")
    endif()
  endif()
  # An empty file still needs one element; its size says 0.
  if(_size EQUAL 0)
    set(_bytes "0x00,")
  endif()
  string(APPEND _arrays "const unsigned char kFile${_index}[] = {\n    ${_bytes}\n};\n")
  string(APPEND _table "    {\"${_name}\", \"${_type}\", kFile${_index}, ${_size}},\n")
  math(EXPR _index "${_index} + 1")
endforeach()

set(_text "// Made by tools/serve/embed_page.cmake from the files of tools/serve/page/; do not edit.\n")
string(APPEND _text "#include \"page_assets.h\"\n\nnamespace ostrabel::serve {\nnamespace {\n\n")
string(APPEND _text "${_arrays}\n")
string(APPEND _text "struct Entry {\n    const char* name;\n    const char* type;\n    const unsigned char* bytes;\n    std::size_t size;\n};\n\n")
string(APPEND _text "const Entry kEntries[] = {\n${_table}    {nullptr, nullptr, nullptr, 0},\n};\n\n}  // namespace\n\n")
string(APPEND _text "std::vector<PageAsset> PageAssets() {\n    std::vector<PageAsset> assets;\n")
string(APPEND _text "    for (const Entry* e = kEntries; e->name != nullptr; ++e) {\n")
string(APPEND _text "        assets.push_back({e->name, e->type,\n")
string(APPEND _text "                          std::string_view(reinterpret_cast<const char*>(e->bytes), e->size)});\n")
string(APPEND _text "    }\n    return assets;\n}\n\n}  // namespace ostrabel::serve\n")

# Only a changed text is written, so that an unchanged page rebuilds nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
  if(_old STREQUAL _text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${_text}")
