# What `cmake --install` and `cpack` ship: the programs (meldry and its
# splitter quarn) with their man pages and bash completion, the Debian
# package on Linux; on Windows a zip with the programs, a README of its own,
# the license and the man pages as text.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME meldry)
set(CPACK_PACKAGE_VENDOR "The meldry developers")
set(CPACK_PACKAGE_CONTACT "The meldry developers <meldry@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recreate a file from its numbered piece files, and cut one into them")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # For Windows users: their own README, the license and the man pages as
  # text, every one with CR LF line ends. groff renders the man pages.
  find_program(MELDRY_GROFF groff)
  set(crlf ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake)
  set(windows_texts "")
  set(pages meldry quarn)
  if(NOT MELDRY_GROFF)
    message(WARNING "groff not found (Debian's groff-base): the zip goes without the man pages")
    set(pages "")
  endif()
  foreach(page ${pages})
    add_custom_command(
      OUTPUT ${page}.txt
      COMMAND ${MELDRY_GROFF} -t -man -Tutf8 -P-cbou ${PROJECT_SOURCE_DIR}/doc/${page}.1 > ${page}.lf
      COMMAND ${CMAKE_COMMAND} -DIN=${page}.lf -DOUT=${page}.txt -P ${crlf}
      DEPENDS doc/${page}.1 ${crlf}
      VERBATIM
    )
    list(APPEND windows_texts ${CMAKE_BINARY_DIR}/${page}.txt)
  endforeach()
  foreach(text README.txt:packaging/windows/README.txt LICENSE.txt:LICENSE)
    string(REPLACE ":" ";" text ${text})
    list(GET text 0 out)
    list(GET text 1 in)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${in} -DOUT=${out} -P ${crlf}
      DEPENDS ${in} ${crlf}
      VERBATIM
    )
    list(APPEND windows_texts ${CMAKE_BINARY_DIR}/${out})
  endforeach()
  add_custom_target(meldry_windows_texts ALL DEPENDS ${windows_texts})
  install(TARGETS meldry quarn RUNTIME DESTINATION .)
  install(FILES ${windows_texts} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME meldry-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS meldry quarn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Debian wants the man page and the changelog gzipped, and no time stamp in
  # the gzip stream, so that two builds give the same files.
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/meldry)
  add_custom_command(
    OUTPUT meldry.1.gz quarn.1.gz changelog.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/doc/meldry.1 > meldry.1.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/doc/quarn.1 > quarn.1.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > changelog.gz
    DEPENDS doc/meldry.1 doc/quarn.1 packaging/debian/changelog
    VERBATIM
  )
  add_custom_target(meldry_docs ALL DEPENDS meldry.1.gz quarn.1.gz changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/meldry.1.gz ${CMAKE_BINARY_DIR}/quarn.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz packaging/debian/copyright
          DESTINATION ${doc_dir})
  # bash loads a command's completion from here the first time it is asked.
  install(FILES packaging/bash-completion/meldry packaging/bash-completion/quarn
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # CPack puts the summary above this as the synopsis line.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "meldry reads the numbered piece files (REPORT.0, REPORT.1, ...) that its\n"
      "companion splitter cut a file into, checks every piece's header and\n"
      "CRC-16 checksum, and writes the original file under its stored name,\n"
      "with its read-only attribute and date. It can also test a set without\n"
      "writing anything, and asks for the next disk when the pieces lie on\n"
      "removable media.\n"
      "quarn, the splitter, cuts any file into such a set, onto floppy-sized\n"
      "pieces or disk after disk, for meldry or a DOS machine to join.")
endif()

include(CPack)
