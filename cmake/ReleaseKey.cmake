# The release key the updater is built with. RELEASE_PUBLIC_KEY names the maker's public key (PEM,
# P-256); left empty, the build makes a demo key pair of its own in <build>/demo-key, signs the demo
# releases with it and builds its public key in; NONE builds an updater that verifies nothing.
set(RELEASE_PUBLIC_KEY "" CACHE STRING
    "The maker's public release key (PEM, P-256); empty: the build's demo key; NONE: no verification")

find_program(OPENSSL_PROGRAM openssl REQUIRED)

function(release_key_run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed: ${error}")
    endif()
endfunction()

# The demo key pair, made once per build folder; the private key is the owner's alone.
set(DEMO_KEY_DIR ${CMAKE_BINARY_DIR}/demo-key)
set(DEMO_PRIVATE_KEY ${DEMO_KEY_DIR}/release-key.pem)
set(DEMO_PUBLIC_KEY ${DEMO_KEY_DIR}/release-key.pub.pem)
if(NOT EXISTS ${DEMO_PUBLIC_KEY})
    file(MAKE_DIRECTORY ${DEMO_KEY_DIR})
    file(CHMOD ${DEMO_KEY_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    release_key_run(${OPENSSL_PROGRAM} genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256
                    -out ${DEMO_PRIVATE_KEY})
    file(CHMOD ${DEMO_PRIVATE_KEY} PERMISSIONS OWNER_READ OWNER_WRITE)
    release_key_run(${OPENSSL_PROGRAM} pkey -in ${DEMO_PRIVATE_KEY} -pubout -out ${DEMO_PUBLIC_KEY})
endif()

if(RELEASE_PUBLIC_KEY STREQUAL "")
    set(release_key ${DEMO_PUBLIC_KEY})
else()
    set(release_key ${RELEASE_PUBLIC_KEY})
endif()

# The key's point as C bytes: its DER form is a fixed head (the key type and the curve P-256) and the
# point 04 || x || y.
set(RELEASE_KEY_BYTES "")
if(NOT release_key STREQUAL "NONE")
    release_key_run(${OPENSSL_PROGRAM} pkey -pubin -in ${release_key} -outform DER
                    -out ${CMAKE_BINARY_DIR}/release-key.der)
    file(READ ${CMAKE_BINARY_DIR}/release-key.der der HEX)
    string(LENGTH "${der}" der_length)
    string(SUBSTRING "${der}" 0 52 head)
    if(NOT der_length EQUAL 182 OR NOT head STREQUAL "3059301306072a8648ce3d020106082a8648ce3d030107034200")
        message(FATAL_ERROR "RELEASE_PUBLIC_KEY ${release_key} is not a P-256 public key")
    endif()
    string(SUBSTRING "${der}" 52 130 point)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " RELEASE_KEY_BYTES "${point}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${release_key})
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/releasekey.cpp.in ${CMAKE_BINARY_DIR}/generated/releasekey.cpp @ONLY)
