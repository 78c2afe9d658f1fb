# Installs the build into a fresh prefix and checks that the application, its
# desktop entry and its icon are there, and that the entry names both and
# carries the application's description.
set(prefix ${BUILD_DIR}/install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f bin/vostrel share/applications/app.vostrel.Vostrel.desktop
          share/icons/hicolor/32x32/apps/app.vostrel.Vostrel.png)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(READ ${prefix}/share/applications/app.vostrel.Vostrel.desktop entry)
foreach(line "Exec=vostrel" "Icon=app.vostrel.Vostrel" "Name=Vostrel" "Type=Application"
             "Comment=Vostrel — a time-travel git GUI")
  string(FIND "${entry}" "${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks ${line}")
  endif()
endforeach()
file(READ ${prefix}/share/icons/hicolor/32x32/apps/app.vostrel.Vostrel.png png HEX LIMIT 48)
# PNG signature, then IHDR with width and height 32.
if(NOT png MATCHES "^89504e470d0a1a0a0000000d494844520000002000000020")
  message(FATAL_ERROR "the installed icon is not a 32x32 PNG")
endif()
file(REMOVE_RECURSE ${prefix})
