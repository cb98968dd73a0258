# cmake -DIN=README.md -DOUT=FILE -P readme_for_package.cmake
#
# Writes the README as the package installs it: the blocks between
# "<!-- source tree -->" and "<!-- /source tree -->" lines are left out,
# since they are about the source tree (its scripts, its layout), which an
# installed package does not have.
cmake_minimum_required(VERSION 3.20)
file(READ "${IN}" text)
set(open_mark "<!-- source tree -->\n")
set(close_mark "<!-- /source tree -->\n")
string(LENGTH "${close_mark}" close_length)
set(out "")
while(TRUE)
  string(FIND "${text}" "${open_mark}" open_at)
  if(open_at EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${text}" 0 ${open_at} before)
  string(APPEND out "${before}")
  string(SUBSTRING "${text}" ${open_at} -1 text)
  string(FIND "${text}" "${close_mark}" close_at)
  if(close_at EQUAL -1)
    message(FATAL_ERROR "${IN}: a source tree block is not closed")
  endif()
  math(EXPR after "${close_at} + ${close_length}")
  string(SUBSTRING "${text}" ${after} -1 text)
  # The blank line after a block goes with it.
  if(out MATCHES "\n\n$" AND text MATCHES "^\n")
    string(SUBSTRING "${text}" 1 -1 text)
  endif()
endwhile()
string(APPEND out "${text}")
string(FIND "${out}" "<!-- /source tree -->" stray)
if(NOT stray EQUAL -1)
  message(FATAL_ERROR "${IN}: a source tree block closed without being opened")
endif()
file(WRITE "${OUT}" "${out}")
