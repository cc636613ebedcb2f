# Every dependency comes from a Debian 12 package (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS regex filesystem system)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(absl REQUIRED)
find_package(yaml-cpp REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
find_path(FAST_FLOAT_INCLUDE_DIR fast_float/fast_float.h REQUIRED)

if(QM_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QM_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The application: Qt 6 Widgets on X11, and the X11 client libraries its
# platform backends talk to directly.
if(QM_BUILD_APP)
  # Qml: the ECMAScript engine of the JavaScript runner (app/tools).
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network DBus PrintSupport Qml)
  if(QM_BUILD_TESTS OR QM_BUILD_BENCH)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
  endif()
  pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET
    x11 xtst xi xfixes xscrnsaver xkbcommon xkbcommon-x11 x11-xcb xcb xcb-xkb xcb-xtest xcb-xinput)
  pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
  pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
  pkg_check_modules(CANBERRA REQUIRED IMPORTED_TARGET libcanberra)
  # The main-thread stall watch sits in the GLib context Qt's event loop
  # waits in.
  pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  # The desktop's accessibility service; the application works without it
  # (menu commands by path then find nothing).
  pkg_check_modules(ATSPI IMPORTED_TARGET atspi-2 gobject-2.0)
endif()
