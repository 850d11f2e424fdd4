#!/usr/bin/env bash
# Cross-builds the updater for 64-bit Windows with MinGW-w64 on Debian 12, as root or as a user with sudo.
# Installs whatever is missing, builds the Windows Qt (qtbase and qtserialport) and 7z.dll once into a
# cache keyed by their versions (${KV12R_WINDOWS_CACHE:-~/.cache/kv12r-windows}), then builds the updater
# and its installer into the folder given as the first argument (default build-win). Safe to run again:
# what is in the cache is not built again. With --test first, it also builds the Windows tests and runs
# them under Wine; with --walkthrough, it installs the program into a fresh Wine prefix and walks its
# window through an update in the three interface languages (scripts/wine-walkthrough.sh); with
# --prepare first, it only fills the cache.
#
# The installer for users is built with the maker's release key and firmware server (the Linux build's
# RELEASE_PUBLIC_KEY and FIRMWARE_SERVER_URL): --release-key <public key PEM> --server <https://host>.
# Without a key the build makes a demo key of its own, whose private half stays in the build folder, and
# asks the loopback demo server: such an installer is built only when asked for with --demo (as
# scripts/test.sh does), and its name says so.
set -euo pipefail
run_tests=false
run_walkthrough=false
prepare_only=false
demo=false
server_url=
release_key=
usage() {
    echo "usage: $0 [--test] [--walkthrough] [--prepare] [--demo | --release-key PEM] [--server URL] [build-folder]" >&2
    exit 2
}
while [ $# -gt 0 ]; do
    case "$1" in
        --test) run_tests=true ;;
        --walkthrough) run_walkthrough=true ;;
        --prepare) prepare_only=true ;;
        --demo) demo=true ;;
        --server | --release-key)
            [ $# -ge 2 ] && [ -n "$2" ] || usage
            if [ "$1" = --server ]; then server_url=$2; else release_key=$2; fi
            shift
            ;;
        -*) usage ;;
        *) break ;;
    esac
    shift
done
[ $# -le 1 ] || usage
root=$(cd "$(dirname "$0")/.." && pwd)
# Absolute: the installer script and the tests are run from other folders.
build=$(realpath -m "${1:-$root/build-win}")
cache=${KV12R_WINDOWS_CACHE:-$HOME/.cache/kv12r-windows}
jobs=$(nproc)

triplet=x86_64-w64-mingw32
# The Debian revision of 7-Zip's source; the upstream version in it names the cache folder.
sevenzip_deb_version=22.01+really26.02+dfsg-0+deb12u1
serialport_sha256=682626d3ae07074df0f707dab880f1eab1c133a04d5bed688a3ec63af305ae89

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

log() { printf '== %s\n' "$*"; }
fail() { printf 'windows.sh: %s\n' "$*" >&2; exit 1; }

# The options are checked before anything is installed or built. The server is scheme and host (with
# port) only: the program puts the firmware paths after it.
if [ -n "$server_url" ] && ! [[ $server_url =~ ^https?://[A-Za-z0-9._~%-]+(:[0-9]{1,5})?$ ]] &&
    ! [[ $server_url =~ ^https?://\[[0-9A-Fa-f:.]+\](:[0-9]{1,5})?$ ]]; then
    fail "--server $server_url is not a server address: http(s)://host[:port], without a path"
fi
if [ -n "$release_key" ]; then
    $demo && fail "--demo builds with the build's own demo key: leave out --release-key $release_key"
    [ -f "$release_key" ] || fail "--release-key $release_key: no such file"
    release_key=$(realpath "$release_key")
    # The same check as the configuration's (cmake/ReleaseKey.cmake), before hours of building; a
    # private key is refused here as well, it has no place in a program handed out.
    ! command -v openssl >/dev/null || openssl pkey -pubin -in "$release_key" -noout -text 2>/dev/null |
        grep -q 'NIST CURVE: P-256' ||
        fail "--release-key $release_key is not a P-256 public key in PEM form (openssl pkey -pubout makes one)"
elif ! $demo && ! $prepare_only; then
    fail "no release key: the installer would carry this build's demo key. Pass --release-key <public key PEM>" \
        "(with --server <https://your-server>) for an installer for users, or --demo for a demo build"
fi

# The host's Qt tools (moc, rcc, uic, lrelease) take part in every cross build, so the Linux
# prerequisites come first.
"$root/scripts/setup.sh"

packages=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev xz-utils nsis)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    log "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Qt's cross build needs host tools of exactly its own version: build the version installed here.
qt_deb_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
qt_version=${qt_deb_version%%+*}
qt_version=${qt_version#*:}
sevenzip_version=${sevenzip_deb_version#*really}
sevenzip_version=${sevenzip_version%%+*}
# Of qtbase, only what the updater and its Windows tests use is built: Core, Gui, Widgets, Network and
# Test, with the plugins the bundle ships. Each feature below is unused by src/ and the tests. Kept on
# purpose: OpenGL (the Windows platform plugin does not build without it), harfbuzz (shaping of any
# script a file name may hold), accessibility, drag and drop, session management, style sheets,
# QSettings, QProcess, QLocalServer, translations, PNG and ICO images.
qt_features_off=(
    sql dbus concurrent xml printsupport
    # Debian's source leaves out the tablet library this needs on Windows.
    tabletevent
    # Gui: the Direct2D platform (direct2d itself stays: Gui builds its DirectWrite font database only
    # with it), FreeType (the Windows font engines do without it; the offscreen platform goes with it),
    # Vulkan, GIF and JPEG images, text formats the program neither reads nor writes, and classes
    # nothing uses.
    direct2d1_1 freetype vulkan gif jpeg tuiotouch
    textmarkdownreader textmarkdownwriter textodfwriter movie pdf systemtrayicon picture
    undocommand undostack undogroup
    # Widgets: all that the window, the dialogs it opens and Qt Test do not use. Kept though unused:
    # QToolBar and QMenuBar (Qt Widgets does not build without them), QInputDialog, QSpinBox, QTextEdit,
    # QRadioButton, QTableView, QTreeView, QTabBar and QTabWidget (nor does the Vista style), and what
    # QMainWindow, QComboBox and the list views need (the resize handler, the slider, the group box).
    graphicsview graphicseffect mdiarea dockwidget calendarwidget datetimeedit colordialog fontdialog
    fontcombobox filedialog fscompleter errormessage wizard lcdnumber dial keysequenceedit
    splashscreen toolbox columnview undoview datawidgetmapper tablewidget treewidget
    commandlinkbutton textbrowser syntaxhighlighter splitter
    whatsthis statusbar sizegrip completer
    style-fusion imageformat_ppm imageformat_xbm
    # Core and Network.
    mimetype xmlstream timezone filesystemwatcher sharedmemory systemsemaphore jalalicalendar hijricalendar
    islamiccivilcalendar transposeproxymodel concatenatetablesproxymodel itemmodeltester
    dtls ocsp networkdiskcache dnslookup networklistmanager
)
# The bundled third-party libraries are used, so that nothing from the MinGW sysroot has to be shipped.
qt_configuration=(
    -DCMAKE_BUILD_TYPE=Release -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_zstd=OFF
)
for feature in "${qt_features_off[@]}"; do
    qt_configuration+=("-DFEATURE_${feature//-/_}=OFF")
done
# Each library is compiled eight sources at a time (CMake's unity build): the headers its sources share
# are then read once a batch instead of once a source, which halves Qt's compile time. Compiled alone as
# before: the bundled C libraries and Qt Test, whose sources clash when joined, and the sources below,
# which clash with their neighbours (names of file scope, macros of the Windows API) or set the
# preprocessor up for themselves (logging and debug switches, Windows API versions, removed API), so
# that no such setting can leak into another source unnoticed.
qt_configuration+=(-DCMAKE_UNITY_BUILD=ON)
qt_unity_off_targets=(3rdparty/zlib:BundledZLIB 3rdparty/pcre2:BundledPcre2 3rdparty/libpng:BundledLibpng testlib:Test)
qt_unity_off_sources=(
    corelib:compat/removed_api.cpp corelib:global/qlogging.cpp corelib:global/qrandom.cpp
    corelib:global/qsimd.cpp corelib:io/qbuffer.cpp corelib:io/qdebug.cpp corelib:io/qresource.cpp
    corelib:io/qurlquery.cpp corelib:io/qurlrecode.cpp corelib:kernel/qmetaobjectbuilder.cpp
    corelib:kernel/qsocketnotifier.cpp corelib:kernel/qtranslator.cpp corelib:serialization/qcborcommon.cpp
    corelib:serialization/qcborstreamwriter.cpp corelib:text/qstring.cpp corelib:text/qunicodetools.cpp
    corelib:tools/qhash.cpp
    gui:image/qimage_conversions.cpp gui:image/qpixmapcache.cpp gui:kernel/qplatformintegrationfactory.cpp
    gui:kernel/qwindowsysteminterface.cpp gui:painting/qdrawhelper.cpp gui:text/windows/qwindowsfontengine.cpp
    gui:util/qpkmhandler.cpp
    network:access/qnetworkreplyhttpimpl.cpp network:kernel/qnetworkinterface.cpp
    network:kernel/qnetworkinterface_win.cpp network:kernel/qnetworkproxy.cpp
    network:socket/qnativesocketengine_win.cpp network:socket/qsocks5socketengine.cpp
    plugins/platforms/windows:qwindowsdialoghelpers.cpp plugins/platforms/windows:qwindowspointerhandler.cpp
    plugins/platforms/windows:qwindowsservices.cpp plugins/platforms/windows:qwindowstheme.cpp
    plugins/platforms/windows:qwindowswindow.cpp
    plugins/styles/windowsvista:qwindowsxpstyle.cpp
    widgets:accessible/qaccessiblewidgets.cpp widgets:compat/removed_api.cpp
)
sevenzip_prefix=$cache/7zip-$sevenzip_version-mingw
serialport_tarball=$root/third_party/qtserialport-everywhere-src-$qt_version.tar.xz
work=$cache/work
downloads=$cache/src
logs=$cache/logs
mkdir -p "$work" "$downloads" "$logs"

# Debian's source packages, fetched into the cache. The registry's deb-src entries are added (once,
# mirroring the machine's Debian entries) when apt knows no sources yet.
fetch_source() {
    local package=$1 version=$2
    if [ -z "$(apt-cache showsrc "$package" 2>/dev/null)" ]; then
        local list=/etc/apt/sources.list.d/kv12r-deb-src.sources
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            grep -v '^#' /etc/apt/sources.list.d/debian.sources | sed 's/^Types: deb$/Types: deb-src/' |
                "${sudo[@]}" tee "$list" >/dev/null
        elif [ -f /etc/apt/sources.list ]; then
            list=/etc/apt/sources.list.d/kv12r-deb-src.list
            sed -n 's/^deb \(.*\/debian.*\)/deb-src \1/p' /etc/apt/sources.list | "${sudo[@]}" tee "$list" >/dev/null
        fi
        log "Added $list"
        "${sudo[@]}" apt-get update -qq
    fi
    (cd "$downloads" && ls "${package}_${version#*:}.dsc" >/dev/null 2>&1 ||
        apt-get source -qq --download-only "$package=$version")
}

# unpack PACKAGE VERSION DIR: the Debian source with Debian's patches, afresh. apt has checked the
# files against the signed index, so the maintainer's signature on the .dsc is not checked again.
unpack() {
    local package=$1 version=$2 dir=$3
    rm -rf "$dir"
    dpkg-source --no-check -x "$downloads/${package}_${version#*:}.dsc" "$dir" >"$logs/$package-unpack.log" 2>&1 ||
        fail "unpacking $package failed, see $logs/$package-unpack.log"
    # dpkg-source leaves a copy of the upstream tarball beside the folder.
    rm -f "$(dirname "$dir")/${package}_"*.orig.tar.*
}

timed() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    log "$name took $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s"
}

build_qtbase() {
    fetch_source qt6-base "$qt_deb_version"
    unpack qt6-base "$qt_deb_version" "$work/qtbase"
    rm -rf "$work/qtbase-build" "$qt_prefix"
    # Nothing here uses the Qt OpenGL module (QOpenGLWidget and the like): the Windows platform plugin
    # needs only Gui's OpenGL support, though its build asks for the module.
    grep -q '^ *add_subdirectory(opengl)$' "$work/qtbase/src/CMakeLists.txt" &&
        grep -q '^ *Qt::OpenGLPrivate$' "$work/qtbase/src/plugins/platforms/windows/CMakeLists.txt" ||
        fail "qtbase's source no longer builds the OpenGL module as expected"
    sed -i '/^ *add_subdirectory(opengl\(widgets\)\?)$/d' "$work/qtbase/src/CMakeLists.txt"
    sed -i 's/^\( *\)Qt::OpenGLPrivate$/\1Qt::GuiPrivate/' "$work/qtbase/src/plugins/platforms/windows/CMakeLists.txt"
    local entry
    for entry in "${qt_unity_off_targets[@]}"; do
        echo "set_property(TARGET ${entry#*:} PROPERTY UNITY_BUILD OFF)" >>"$work/qtbase/src/${entry%%:*}/CMakeLists.txt"
    done
    for entry in "${qt_unity_off_sources[@]}"; do
        [ -f "$work/qtbase/src/${entry%%:*}/${entry#*:}" ] || fail "qtbase's source no longer has src/${entry/://}"
        echo "set_source_files_properties(${entry#*:} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)" \
            >>"$work/qtbase/src/${entry%%:*}/CMakeLists.txt"
    done
    # The installed Qt chain-loads the toolchain file from its own folder, so the cache does not
    # depend on where this checkout lives.
    mkdir -p "$qt_prefix/toolchain"
    cp "$root/cmake/mingw-w64-x86_64.cmake" "$qt_prefix/toolchain/"
    cmake -S "$work/qtbase" -B "$work/qtbase-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/toolchain/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "${qt_configuration[@]}" \
        >"$logs/qtbase-configure.log" 2>&1 || fail "qtbase configure failed, see $logs/qtbase-configure.log"
    cmake --build "$work/qtbase-build" -j"$jobs" >"$logs/qtbase-build.log" 2>&1 ||
        fail "qtbase build failed, see $logs/qtbase-build.log"
    cmake --install "$work/qtbase-build" >"$logs/qtbase-install.log" 2>&1
    printf '%s\n' "${qt_configuration[@]}" >"$qt_prefix/configuration.txt"
    rm -rf "$work/qtbase" "$work/qtbase-build"
}

build_qtserialport() {
    echo "$serialport_sha256  $serialport_tarball" | sha256sum --check --quiet ||
        fail "$serialport_tarball is missing or damaged"
    rm -rf "$work/qtserialport" "$work/qtserialport-build"
    mkdir -p "$work/qtserialport" "$work/qtserialport-build"
    tar -xJf "$serialport_tarball" -C "$work/qtserialport" --strip-components=1
    (cd "$work/qtserialport-build" &&
        "$qt_prefix/bin/qt-configure-module" "$work/qtserialport" >"$logs/qtserialport-configure.log" 2>&1) ||
        fail "qtserialport configure failed, see $logs/qtserialport-configure.log"
    cmake --build "$work/qtserialport-build" -j"$jobs" >"$logs/qtserialport-build.log" 2>&1 ||
        fail "qtserialport build failed, see $logs/qtserialport-build.log"
    cmake --install "$work/qtserialport-build" >"$logs/qtserialport-install.log" 2>&1
    rm -rf "$work/qtserialport" "$work/qtserialport-build"
}

build_7zip() {
    fetch_source 7zip "$sevenzip_deb_version"
    unpack 7zip "$sevenzip_deb_version" "$work/7zip"
    # The codec set is the archive formats' own: Debian's source leaves out the RAR codecs.
    make -C "$work/7zip/CPP/7zip/Bundles/Format7zF" -f makefile.gcc -j"$jobs" \
        IS_MINGW=1 DISABLE_RAR=1 \
        CC=$triplet-gcc-posix CXX=$triplet-g++-posix RC=$triplet-windres \
        >"$logs/7zip-build.log" 2>&1 || fail "7z.dll build failed, see $logs/7zip-build.log"
    rm -rf "$sevenzip_prefix"
    mkdir -p "$sevenzip_prefix"
    cp "$work/7zip/CPP/7zip/Bundles/Format7zF/_o/7z.dll" "$sevenzip_prefix/"
    cp "$work/7zip/DOC/License.txt" "$sevenzip_prefix/7zip-License.txt"
    rm -rf "$work/7zip"
}

# The Qt folder is named after a digest of how it is built (the configuration, the toolchain file and
# the build steps above): a Qt built otherwise (the whole of qtbase, an earlier list) is never taken for
# this one, and a changed recipe is built afresh beside it.
qt_key=$( (printf '%s\n' "${qt_configuration[@]}" "${qt_unity_off_targets[@]}" "${qt_unity_off_sources[@]}"
    cat "$root/cmake/mingw-w64-x86_64.cmake"
    declare -f build_qtbase build_qtserialport) | sha256sum | cut -c1-8)
qt_prefix=$cache/qt-$qt_version-mingw-$qt_key

# A part counts as built only once its stamp is written, so an interrupted build starts over.
for part in qtbase:"$qt_prefix" qtserialport:"$qt_prefix" 7zip:"$sevenzip_prefix"; do
    name=${part%%:*}
    prefix=${part#*:}
    stamp=$prefix/.$name-complete
    if [ -f "$stamp" ]; then
        log "$name: cached in $prefix"
        continue
    fi
    log "$name: building into $prefix (logs in $logs)"
    timed "$name" "build_$name"
    touch "$stamp"
done
log "Cache: $(du -sh "$cache" | cut -f1) in $cache"
$prepare_only && exit 0

# The updater itself. The guides are rendered at build time by a host program, so the Linux build's
# docgen is built first and handed to the cross build.
host_tools=$build/host-tools
cmake -S "$root" -B "$host_tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATER_BUILD_TESTS=OFF \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$host_tools" -j"$jobs" --target docgen

# Configures a Windows build folder of the updater, with the docgen above and ccache. One configured
# against another Windows Qt (one of an earlier recipe) is configured afresh: CMake would keep using the
# Qt it found first while the bundle takes this one's libraries.
configure_windows() {
    local dir=$1
    shift
    if [ -f "$dir/CMakeCache.txt" ] && ! grep -qxF "Qt6_DIR:PATH=$qt_prefix/lib/cmake/Qt6" "$dir/CMakeCache.txt"; then
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    "$qt_prefix/bin/qt-cmake" -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DUPDATER_DOCGEN="$host_tools/tools/docgen/docgen" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
}

# Without the options, the configuration's defaults: the demo key and the loopback demo server. Both
# are set (or unset) on every run, so that a build folder used before keeps no key or server of then.
server_setting=(-UFIRMWARE_SERVER_URL)
[ -z "$server_url" ] || server_setting=(-DFIRMWARE_SERVER_URL="$server_url")
configure_windows "$build" -DUPDATER_BUILD_TESTS=OFF -DRELEASE_PUBLIC_KEY="$release_key" "${server_setting[@]}"
cmake --build "$build" -j"$jobs" --target kv12r-updater

# The program as it runs on Windows: installed with its guides, and beside it Qt's libraries and the
# plugins it loads, the MinGW runtime and 7z.dll.
bundle=$build/bundle
rm -rf "$bundle"
cmake --install "$build" --prefix "$bundle" >/dev/null
for library in Core Gui Widgets Network SerialPort; do
    cp "$qt_prefix/bin/Qt6$library.dll" "$bundle/bin/"
done
for plugin in platforms/qwindows styles/qwindowsvistastyle imageformats/qico tls/qschannelbackend; do
    mkdir -p "$bundle/bin/${plugin%/*}"
    cp "$qt_prefix/plugins/$plugin.dll" "$bundle/bin/$plugin.dll"
done
gcc_runtime=$(dirname "$($triplet-g++-posix -print-libgcc-file-name)")
cp "$gcc_runtime/libstdc++-6.dll" "$gcc_runtime/libgcc_s_seh-1.dll" \
    "/usr/$triplet/lib/libwinpthread-1.dll" "$sevenzip_prefix/7z.dll" "$bundle/bin/"
log "Built $bundle/bin/kv12r-updater.exe"

# The file name of the installer of VERSION: a demo build's says so.
installer_name() {
    if $demo; then echo "kv12r-updater-$1-demo-setup.exe"; else echo "kv12r-updater-$1-setup.exe"; fi
}

# The installer, built from the bundle into the build folder. The uninstaller's list of files is
# written from the bundle itself, so it removes what was installed and nothing else.
build_installer() {
    local version files
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    [ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
    files=$build/installer-files.nsh
    installer=$build/$(installer_name "$version")
    # One of an earlier run in this folder (another version, or a demo build's) is not to be taken for it.
    rm -f "$build"/kv12r-updater-*-setup.exe
    (
        cd "$bundle/bin"
        find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
        # Deepest folders first, so that each is empty when it is removed.
        find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|'
    ) >"$files"
    makensis -V2 -INPUTCHARSET UTF8 -DBUNDLE="$bundle/bin" -DFILES="$files" -DVERSION="$version" -DOUTFILE="$installer" \
        "$root/packaging/windows/kv12r-updater.nsi"
    log "Built $installer"
}
build_installer

# ---- Windows tests under Wine (--test) ----
# A build of its own with the tests that make sense on Windows (tests/CMakeLists.txt); ctest runs each
# one through scripts/wine-test.sh, in a fresh Wine prefix, with the Qt and MinGW DLLs on WINEPATH and
# 7z.dll beside the test that loads it.
if $run_tests; then
    log "The installer's folder rule and footprint under Wine"
    "$root/scripts/wine-installer.sh" "$installer" || fail "the installer checks failed (details above)"
    tests_build=$build/tests-build
    configure_windows "$tests_build" -DUPDATER_BUILD_TESTS=ON \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-test.sh"
    windows_tests=(tst_firmwareindex tst_flashjudgement tst_interfacechoices tst_sevenzip_win tst_filesystem_win
        tst_signatures_win tst_guideviewer_win)
    # The flashing script's runs and the tests of the window, each on a virtual X server of its own.
    windows_tests+=(tst_flashscriptrun_win tst_flashrun_win tst_externaltools_win tst_hotplug_win tst_workspace_win)
    cmake --build "$tests_build" -j"$jobs" --target "${windows_tests[@]}"
    cp "$sevenzip_prefix/7z.dll" "$tests_build/tests/tst_sevenzip_win/"
    cp "$sevenzip_prefix/7z.dll" "$tests_build/tests/tst_workspace_win/"
    wine_path() { local dir=$1; printf 'Z:%s' "${dir//\//\\}"; }
    WINEPATH="$(wine_path "$qt_prefix/bin");$(wine_path "$gcc_runtime");$(wine_path "/usr/$triplet/lib")"
    export WINEPATH
    log "Running the Windows tests under Wine (a fresh prefix each), WINEPATH=$WINEPATH"
    ctest --test-dir "$tests_build" --output-on-failure --timeout 600 ||
        fail "Windows tests failed (details above; each test's output is in $tests_build/Testing/Temporary)"
    log "Windows tests passed"
    # The installer a maker builds, with a key and server of its own, installed and driven under Wine.
    cmake --build "$host_tools" -j"$jobs" --target kv12r-pack demo_releases
    "$root/scripts/wine-maker-build.sh" "$host_tools" "$build/maker-check" ||
        fail "the maker's installer does not use its key and server (details above)"
fi

# ---- The installed program's walk-through under Wine (--walkthrough) ----
# The Windows driver is built apart with the host build's demo key, so that the demo releases the host
# build signs are verified for real (through CNG); it runs from the installed folder, on its DLLs, 7z.dll,
# guides and customization file. The simulated mixer and the demo server (with the demo releases whose
# flashing script is a batch file) are host programs.
if $run_walkthrough; then
    cmake --build "$host_tools" -j"$jobs" --target mixersim demo_releases
    walk_build=$build/walkthrough-build
    configure_windows "$walk_build" -DUPDATER_BUILD_TESTS=OFF \
        -DRELEASE_PUBLIC_KEY="$host_tools/demo-key/release-key.pub.pem"
    cmake --build "$walk_build" -j"$jobs" --target kv12r-walkthrough commevent
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    walk_start=$SECONDS
    "$root/scripts/wine-walkthrough.sh" "$build/$(installer_name "$version")" "$walk_build/bin" \
        "$host_tools/bin" "$host_tools/demo-server-windows" "$root/out/windows-screenshots" ||
        fail "the walk-through failed (details above)"
    log "Walk-through under Wine took $((SECONDS - walk_start)) s"
fi
