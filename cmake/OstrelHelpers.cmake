# SPDX-License-Identifier: MIT

# ostrel_library_includes(<target> <folder>)
# Gives <target> the include directories under which its public headers are found as <Folder/x.h>
# and, for headers that include their siblings, as "x.h" - in the build tree and after installation.
function(ostrel_library_includes target folder)
    target_include_directories(${target} PUBLIC
        $<BUILD_INTERFACE:${OSTREL_GENERATED_INCLUDE_DIR}>
        $<BUILD_INTERFACE:${OSTREL_GENERATED_INCLUDE_DIR}/${folder}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/${folder}>)
endfunction()

# ostrel_public_headers(<target> <folder> <header>...)
# Adds the headers to <target> (so that moc sees them), installs them under include/<folder>/ and
# makes them reachable in the build tree through forwarding headers.
function(ostrel_public_headers target folder)
    foreach(header IN LISTS ARGN)
        get_filename_component(absolute ${header} ABSOLUTE)
        get_filename_component(name ${header} NAME)
        file(CONFIGURE OUTPUT ${OSTREL_GENERATED_INCLUDE_DIR}/${folder}/${name}
             CONTENT "#include \"${absolute}\"\n")
        target_sources(${target} PRIVATE ${absolute})
        install(FILES ${absolute} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder})
        set_property(GLOBAL APPEND PROPERTY OSTREL_PUBLIC_HEADERS_${folder} ${name})
    endforeach()
endfunction()

# ostrel_strict_definitions(<target>)
# The library's own code states every conversion between bytes and text explicitly.
function(ostrel_strict_definitions target)
    target_compile_definitions(${target} PRIVATE
        QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_CAST_FROM_BYTEARRAY
        QT_NO_URL_CAST_FROM_STRING QT_USE_QSTRINGBUILDER)
endfunction()
