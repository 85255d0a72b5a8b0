# libintl: gettext's runtime library only (gettext-runtime/intl), which glib
# requires; without it glib's build would want to download a stand-in.
source_package=gettext
version=0.21-12
depends=()
# These change configure.ac and Makefile.am (Debian's library links, no
# libtextstyle, Java 17): applied, they make the build rerun automake; none
# touches the intl code.
skip_patches=(02-library-dependencies.patch 03-disable-libtextstyle.patch 07-java-17-support.patch)

build() {
  cd gettext-runtime
  ./configure --host="$host" --build="$(gcc -dumpmachine)" --prefix="$prefix" \
    --enable-shared --disable-static --disable-java --disable-csharp --disable-libasprintf \
    --disable-openmp --disable-curses --disable-acl --without-emacs --without-git \
    --disable-c++ --without-libiconv-prefix --without-libintl-prefix
  make -C intl -j "$JOBS"
  make -C intl install
}
