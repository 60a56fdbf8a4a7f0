# The compiler and linker flags of a Debian package build (hardening
# included), as dpkg-buildflags gives them; the deb preset's toolchain file.
foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND dpkg-buildflags --get ${kind} OUTPUT_VARIABLE area_${kind}
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(CMAKE_CXX_FLAGS_INIT "${area_CPPFLAGS} ${area_CXXFLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${area_LDFLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${area_LDFLAGS}")
