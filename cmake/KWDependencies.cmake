# Third-party libraries: all come from Debian packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
pkg_check_modules(KW_FFMPEG REQUIRED IMPORTED_TARGET
  libavcodec libavformat libavutil libavfilter libswscale libswresample)
pkg_check_modules(KW_TOMCRYPT REQUIRED IMPORTED_TARGET libtomcrypt libtommath)
pkg_check_modules(KW_ALSA REQUIRED IMPORTED_TARGET alsa)

if(KW_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KW_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
