# SPDX-License-Identifier: MIT
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DXGETTEXT=... -P CheckCatalogue.cmake
# Fails when po/libostrel6.pot misses a text of the sources or a po/*.po file misses a translation.
find_program(MSGCMP msgcmp REQUIRED)
file(MAKE_DIRECTORY ${WORK_DIR})
set(_fresh ${WORK_DIR}/fresh.pot)
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DXGETTEXT=${XGETTEXT} -DOUTPUT=${_fresh}
                        -P ${CMAKE_CURRENT_LIST_DIR}/ExtractMessages.cmake
                RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
    message(FATAL_ERROR "extracting the texts failed")
endif()
set(_failed FALSE)
execute_process(COMMAND ${MSGCMP} --use-untranslated ${SOURCE_DIR}/po/libostrel6.pot ${_fresh}
                RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
    message(SEND_ERROR "po/libostrel6.pot is out of date: cmake --build <build> --target pot")
    set(_failed TRUE)
endif()
file(GLOB _po_files ${SOURCE_DIR}/po/*.po)
foreach(_po IN LISTS _po_files)
    execute_process(COMMAND ${MSGCMP} ${_po} ${_fresh} RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
        message(SEND_ERROR "${_po} misses translations")
        set(_failed TRUE)
    endif()
endforeach()
if(_failed)
    message(FATAL_ERROR "the catalogue is incomplete")
endif()
