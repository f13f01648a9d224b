# Install rules and Debian packages, included last so that every target exists:
#   borvan-common     the libraries both sides load: run-time library, server registry,
#                     the remote transport (gRPC; a desktop loads it only for the remote
#                     protocol, the service links it), application server and the
#                     module's server library with its index
#   borvan-client     the shell, the module and its client libraries, borvan-demo, the
#                     desktop entry with its icon and the desktop's settings file
#   borvan-appserver  the service, borvan-admin, the systemd unit and the service's
#                     settings (/etc/borvan/appserver.conf, 0600, for the user borvan)
# Tests, benchmarks, fuzz targets and their fixtures are never installed: only the
# libraries of the product's own folders and the programs named here are.
include(GNUInstallDirs)

# The settings files are the machine's, outside the prefix; DESTDIR moves them with the
# rest into a scratch root.
set(BORVAN_SYSCONFDIR /etc/borvan)

# Every shared library of the product, wherever it is defined (new ones are found too);
# what tests/, bench/ and fuzz/ build is left out. The application server's libraries, the
# run-time library, the server registry and the remote transport go to both sides.
function(borvan_collect_libraries directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  set(found ${${out}})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      list(APPEND found ${target})
    endif()
  endforeach()
  foreach(subdirectory IN LISTS subdirectories)
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${subdirectory})
    if(NOT relative MATCHES "^(tests|bench|fuzz)(/|$)")
      borvan_collect_libraries(${subdirectory} found)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
set(borvan_libraries)
borvan_collect_libraries(${CMAKE_SOURCE_DIR} borvan_libraries)
foreach(library IN LISTS borvan_libraries)
  get_target_property(source ${library} SOURCE_DIR)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
  if(relative MATCHES "^(appserver|platform/rtl|platform/remote)(/|$)")
    set(component common)
  else()
    set(component client)
  endif()
  install(TARGETS ${library} LIBRARY DESTINATION ${BORVAN_INSTALL_LIBDIR} COMPONENT ${component})
endforeach()
install(FILES ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/borvan-servers.idx DESTINATION ${BORVAN_INSTALL_LIBDIR} COMPONENT common)

# A program in the private tree and its link in the prefix's bin/.
set(borvan_links ${CMAKE_BINARY_DIR}/packaging/links)
file(MAKE_DIRECTORY ${borvan_links})
function(borvan_install_program target component)
  install(TARGETS ${target} RUNTIME DESTINATION ${BORVAN_INSTALL_BINDIR} COMPONENT ${component})
  file(CREATE_LINK ../${BORVAN_INSTALL_BINDIR}/${target} ${borvan_links}/${target} SYMBOLIC)
  install(FILES ${borvan_links}/${target} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
endfunction()

set(packaging ${CMAKE_SOURCE_DIR}/packaging)
borvan_install_program(borvan-shell client)
borvan_install_program(borvan-demo client)
install(PROGRAMS ${packaging}/borvan DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(FILES ${packaging}/borvan.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
install(FILES ${packaging}/borvan.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT client)
install(FILES ${packaging}/client.conf DESTINATION ${BORVAN_SYSCONFDIR} COMPONENT client)

borvan_install_program(borvan-admin appserver)
# The service is another part's target; the package carries it once it exists.
if(TARGET borvan-appserver)
  borvan_install_program(borvan-appserver appserver)
endif()
# The unit names the service by its installed path, which only the install knows (the
# packages install under /usr whatever the build's prefix).
install(CODE "
  set(BORVAN_APPSERVER_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/borvan-appserver\")
  set(BORVAN_SYSCONFDIR ${BORVAN_SYSCONFDIR})
  set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/borvan-appserver.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(${packaging}/borvan-appserver.service.in \"\${unit}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
" COMPONENT appserver)
install(FILES ${packaging}/appserver.conf DESTINATION ${BORVAN_SYSCONFDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE COMPONENT appserver)
# The operator's documentation, which the unit names (Documentation=).
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/borvan-appserver COMPONENT appserver)

# Debian packages: cpack -G DEB in the build folder (scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME borvan)
set(CPACK_PACKAGE_VENDOR Borvan)
set(CPACK_PACKAGE_CONTACT "Borvan <soporte@borvan.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Under /usr whatever the build's prefix, through DESTDIR so that /etc stays /etc.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL common client appserver)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(borvan_version "${PROJECT_VERSION}")
# dpkg-shlibdeps finds the system libraries each package needs; ours are private
# (lib/borvan/lib of each component's staging tree) and give no dependency, so the
# packages name each other, and Qt's plug-ins, which no binary links, by hand; so too the
# libraries opened by name at their first use (libpq for PostgreSQL sessions, libxlsxwriter
# for spreadsheet exports), which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(borvan_staging ${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/borvan-${PROJECT_VERSION}-Linux)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${borvan_staging}/common/usr/${BORVAN_INSTALL_LIBDIR} ${borvan_staging}/client/usr/${BORVAN_INSTALL_LIBDIR})
set(CPACK_DEBIAN_COMMON_PACKAGE_NAME borvan-common)
set(CPACK_COMPONENT_COMMON_DESCRIPTION "Bibliotecas comunes de Borvan: servidor de aplicaciones, registro de servidores y protocolo remoto")
set(CPACK_DEBIAN_COMMON_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql, libpq5")
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME borvan-client)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "Borvan para el escritorio: el programa, el módulo BNmLqmre y sus bibliotecas")
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "borvan-common (= ${borvan_version}), libqt6svg6, libminizip1, libxlsxwriter4")
# The suite's own texts are Spanish already; the shell loads Qt's Spanish ones from there.
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/client/conffiles)
set(CPACK_DEBIAN_APPSERVER_PACKAGE_NAME borvan-appserver)
set(CPACK_COMPONENT_APPSERVER_DESCRIPTION "Servidor de aplicaciones de Borvan como servicio de systemd, y borvan-admin")
set(CPACK_DEBIAN_APPSERVER_PACKAGE_DEPENDS "borvan-common (= ${borvan_version}), passwd, systemd")
set(CPACK_DEBIAN_APPSERVER_PACKAGE_RECOMMENDS "postgresql")
set(CPACK_DEBIAN_APPSERVER_PACKAGE_CONTROL_EXTRA
  "${CMAKE_BINARY_DIR}/packaging/appserver/conffiles;${packaging}/postinst;${packaging}/prerm;${packaging}/postrm")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/client/conffiles "${BORVAN_SYSCONFDIR}/client.conf\n")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/appserver/conffiles "${BORVAN_SYSCONFDIR}/appserver.conf\n")
include(CPack)
