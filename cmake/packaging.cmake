# Installation, the Debian package (CPack) and the tests of both.
#
#   cmake --install build --prefix P   P/sbin/quillex, P/share/man/man8/quillex.8.gz,
#                                       P/share/doc/quillex/{copyright,changelog.Debian.gz,
#                                       README.md,json.md}, P/share/quillex/ansible/ (the role,
#                                       the rollout playbooks, the example inventory)
#   cd build && cpack -G DEB            quillex_<version>-1_<arch>.deb (make package)
#
# A Release (or MinSizeRel) install strips the binary; the package is always stripped.
# Installing and packaging build nothing themselves: build the targets of
# QUILLEX_PACKAGE_TARGETS first (make package does), so that a package needs no test built.

include(GNUInstallDirs)
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(QUILLEX_PACKAGE_TARGETS quillex quillex_man quillex_changelog)

set(QUILLEX_PKG_DIR ${CMAKE_CURRENT_BINARY_DIR}/pkg)
set(QUILLEX_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillex)

# Compressed as Debian wants it: best compression, no name or time stamp inside.
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(
  OUTPUT ${QUILLEX_PKG_DIR}/quillex.8.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILLEX_PKG_DIR}
  COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/docs/quillex.8 > ${QUILLEX_PKG_DIR}/quillex.8.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/quillex.8
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(quillex_man ALL DEPENDS ${QUILLEX_PKG_DIR}/quillex.8.gz)

install(CODE "if(CMAKE_INSTALL_CONFIG_NAME MATCHES \"^(Release|MinSizeRel)$\")\n  set(CMAKE_INSTALL_DO_STRIP TRUE)\nendif()")
install(TARGETS quillex RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${QUILLEX_PKG_DIR}/quillex.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

# The Debian package: its name, where it belongs, and what it needs, found by
# dpkg-shlibdeps from the binary (libxml2, libpci3, libc6, libstdc++6).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillex)
set(CPACK_PACKAGE_VENDOR "the quillex developers")
set(CPACK_PACKAGE_CONTACT "quillex developers <quillex@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware update tool for Veltrix network adapters")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "quillex updates the firmware of the network adapters of PCI vendor 0x15B3\n\
from a firmware package: it lists the adapters, shows the installed and\n\
offered versions, plans and flashes the chosen images with the package's\n\
flash tool, verifies each flash and leaves a JSON summary for automation.\n\
It never interrupts a firmware burn.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quillex.example.org/")

# The package's own documents: copyright and the Debian changelog (compressed).
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.Debian.in ${QUILLEX_PKG_DIR}/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${QUILLEX_PKG_DIR}/changelog.Debian.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${QUILLEX_PKG_DIR}/changelog.Debian > ${QUILLEX_PKG_DIR}/changelog.Debian.gz
  DEPENDS ${QUILLEX_PKG_DIR}/changelog.Debian
  VERBATIM)
add_custom_target(quillex_changelog ALL DEPENDS ${QUILLEX_PKG_DIR}/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${QUILLEX_PKG_DIR}/changelog.Debian.gz
              ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/json.md
        DESTINATION ${QUILLEX_DOC_DIR})
# The Ansible role and playbooks, for a controller: ansible-playbook -i INVENTORY
# /usr/share/quillex/ansible/rollout.yml.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/ansible/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/quillex/ansible
        PATTERN .gitignore EXCLUDE PATTERN __pycache__ EXCLUDE PATTERN quillex-results EXCLUDE)

include(CPack)

# The manual page is lint-clean; the package holds what it should and lintian finds no
# error in it. The package checks build a .deb from this tree into a temporary
# directory and never install it. They are left out of the sanitizer build, whose
# binary is not one to package.
find_program(MANDOC_PROGRAM mandoc)
if(MANDOC_PROGRAM)
  add_test(NAME man_page_lint COMMAND ${MANDOC_PROGRAM} -T lint -W warning ${PROJECT_SOURCE_DIR}/docs/quillex.8)
else()
  message(WARNING "mandoc not found: the man_page_lint test is left out (make deps installs it)")
endif()
if(NOT QUILLEX_SANITIZE)
  foreach(what install contents binary)
    add_test(NAME package_${what}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/package/check_package.sh ${what} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
    set_tests_properties(package_${what} PROPERTIES LABELS package TIMEOUT 300)
  endforeach()
endif()
