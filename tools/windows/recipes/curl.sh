# SPDX-License-Identifier: MIT
# curl.sh -- build-deps.sh's recipe for libcurl, sourced by it: a file of its
# own so that a change here rebuilds curl alone (its stamp holds this file's
# digest) rather than every library of the cache folder.
#
# Static, linked into the programs: HTTP and HTTPS only, TLS by Windows
# itself (Schannel, so the system's certificate store decides what is
# trusted), the system's resolver on a thread. No OpenSSL, LDAP, libpsl,
# brotli, zstd, zlib, IDN, SSH, HTTP/2, NTLM or Kerberos: the game sends small
# JSON requests to one records server and asks for no compressed answers.

build_curl() {
  cmake_build -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DPICKY_COMPILER=OFF -DCURL_LTO=OFF \
    -DCURL_ENABLE_SSL=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_MBEDTLS=OFF \
    -DCURL_USE_BEARSSL=OFF -DCURL_USE_NSS=OFF -DCURL_USE_WOLFSSL=OFF -DCURL_WINDOWS_SSPI=ON \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_USE_LIBPSL=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_MSH3=OFF -DCURL_USE_GSSAPI=OFF \
    -DENABLE_ARES=OFF -DENABLE_THREADED_RESOLVER=ON -DENABLE_UNICODE=ON -DENABLE_WEBSOCKETS=OFF \
    -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_COOKIES=ON \
    -DCURL_DISABLE_NETRC=ON -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_PROGRESS_METER=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  [ -f "$PREFIX/lib/libcurl.a" ]
  # CMake's libcurl.pc leaves out the define a static libcurl's users need
  # (without it the headers declare every function as imported from a DLL),
  # and lists the compiler's own libraries (-lmingw32, -lpthread ...) among
  # curl's: those a program gets from its own compiler.
  pc=$PREFIX/lib/pkgconfig/libcurl.pc
  sed -i 's/^Cflags: .*/Cflags: -I${includedir} -DCURL_STATICLIB/' "$pc"
  awk '/^Libs(\.private)?:/ {
         out = $1; n = split("", seen)
         for (i = 2; i <= NF; i++) {
           if ($i ~ /^-l(mingw32|gcc|moldname|mingwex|kernel32|pthread|shell32|user32)$/ || seen[$i]++) continue
           out = out " " $i
         }
         print out; next
       } { print }' "$pc" >"$pc.new"
  mv "$pc.new" "$pc"
  grep -q 'CURL_STATICLIB' "$pc"
  ! grep -Eq -- '-l(pthread|gcc|mingw32)( |$)' "$pc"
  # Built as asked: Schannel and nothing that would need another library.
  features=$(grep -E '^#define (USE_SCHANNEL|USE_OPENSSL|USE_LIBPSL|HAVE_LIBZ|HAVE_BROTLI|HAVE_ZSTD|USE_LIBIDN2|USE_WIN32_IDN|USE_LIBSSH2|USE_NGHTTP2|USE_WIN32_LDAP) ' \
    build/lib/curl_config.h | awk '{print $2}' | tr '\n' ' ')
  echo "curl: built with: $features"
  [ "$features" = "USE_SCHANNEL " ]
}
