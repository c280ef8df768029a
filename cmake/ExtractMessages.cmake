# SPDX-License-Identifier: MIT
# cmake -DSOURCE_DIR=... -DXGETTEXT=... -DOUTPUT=... -P ExtractMessages.cmake
# Writes the catalogue template of the domain libostrel6 from every lingo()/lingoc() call.
file(GLOB_RECURSE _sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/platform/*.cpp ${SOURCE_DIR}/platform/*.h
    ${SOURCE_DIR}/session/*.cpp ${SOURCE_DIR}/session/*.h
    ${SOURCE_DIR}/job/*.cpp ${SOURCE_DIR}/job/*.h
    ${SOURCE_DIR}/jobs/*.cpp ${SOURCE_DIR}/jobs/*.h
    ${SOURCE_DIR}/parser/*.cpp ${SOURCE_DIR}/parser/*.h
    ${SOURCE_DIR}/values/*.cpp ${SOURCE_DIR}/values/*.h)
list(SORT _sources)
execute_process(
    COMMAND ${XGETTEXT} --from-code=UTF-8 --language=C++ --c++
            --keyword=lingo:1 --keyword=lingoc:1c,2
            --package-name=Ostrel --msgid-bugs-address=ostrel-devel@localhost
            --sort-by-file --add-comments=TRANSLATORS:
            --output=${OUTPUT} ${_sources}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
    message(FATAL_ERROR "xgettext failed")
endif()
