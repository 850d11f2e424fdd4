# Lays out one demo firmware package:
#   cmake -DPACKAGE_DIR=<folder> -DVERSION=<V1.0.12> -DFLASHER=<download.bat> -DDSP_TOOL=<dspstandin>
#         -DDEMO_TOOL=<demotool> -P make_package.cmake
# The folder is made afresh, so nothing from an earlier layout is packed along.
set(program_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(tools ${PACKAGE_DIR}/JL/${VERSION}/tools)

file(REMOVE_RECURSE ${PACKAGE_DIR})
file(MAKE_DIRECTORY ${tools} ${PACKAGE_DIR}/dsp ${PACKAGE_DIR}/Tamtam)

function(copy_program from to)
    file(COPY_FILE ${from} ${to})
    file(CHMOD ${to} PERMISSIONS ${program_permissions})
endfunction()

copy_program(${FLASHER} ${tools}/download.bat)
copy_program(${DSP_TOOL} ${PACKAGE_DIR}/dsp/TamtamUsbAudioDfu.exe)
copy_program(${DEMO_TOOL} ${PACKAGE_DIR}/FADER.exe)
copy_program(${DEMO_TOOL} ${PACKAGE_DIR}/Tamtam/Tamtam.exe)

# The firmware image the flashing script names; its bytes mean nothing.
string(REPEAT "KV12R UI firmware ${VERSION}\n" 512 image)
file(WRITE ${tools}/ui_${VERSION}.ufw "${image}")
