# lcdwall-serve's HTTP side: the request handling and the web remote (no HTTP library, so
# the fuzz build takes it alone), and the adapter on civetweb, the one part that knows the
# library.
set(lcdwall_web_files
    ${CMAKE_CURRENT_LIST_DIR}/web/remote.html
    ${CMAKE_CURRENT_LIST_DIR}/web/remote.js
    ${CMAKE_CURRENT_LIST_DIR}/web/remote.css)
set(lcdwall_web_source ${CMAKE_BINARY_DIR}/generated/EmbeddedWeb.cpp)
# Joined with '|', as a ';' would split the command line.
string(REPLACE ";" "|" lcdwall_web_inputs "${lcdwall_web_files}")
add_custom_command(
    OUTPUT ${lcdwall_web_source}
    COMMAND ${CMAKE_COMMAND} "-DINPUTS=${lcdwall_web_inputs}" -DOUTPUT=${lcdwall_web_source}
            -P ${CMAKE_CURRENT_LIST_DIR}/web/Embed.cmake
    DEPENDS ${lcdwall_web_files} ${CMAKE_CURRENT_LIST_DIR}/web/Embed.cmake
    COMMENT "Embedding the web remote"
    VERBATIM)

add_library(lcdwall_http_api STATIC
    ${CMAKE_CURRENT_LIST_DIR}/HttpApi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HttpSettings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EventHub.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SocketSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RemotePage.cpp
    ${lcdwall_web_source})
target_link_libraries(lcdwall_http_api PUBLIC lcdwall_device_link)
set_target_properties(lcdwall_http_api PROPERTIES AUTOMOC OFF)

if(NOT LCDWALL_FUZZ)
    # Debian's CMake package for civetweb names a server program the -dev package does not
    # ship, so it cannot be loaded; the library and its header are found directly.
    find_library(CIVETWEB_LIBRARY civetweb REQUIRED)
    find_path(CIVETWEB_INCLUDE_DIR civetweb.h REQUIRED)
    add_library(lcdwall_http STATIC ${CMAKE_CURRENT_LIST_DIR}/HttpServer.cpp)
    set_target_properties(lcdwall_http PROPERTIES AUTOMOC OFF)
    target_include_directories(lcdwall_http PRIVATE ${CIVETWEB_INCLUDE_DIR})
    target_link_libraries(lcdwall_http PUBLIC lcdwall_http_api PRIVATE ${CIVETWEB_LIBRARY})
endif()

# lcdwall-serve's MQTT side: topics, payloads and settings without any MQTT library (the fuzz
# build takes them alone), and the client on libmosquitto, the one part that knows it.
add_library(lcdwall_mqtt_bridge STATIC
    ${CMAKE_CURRENT_LIST_DIR}/MqttBridge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MqttSettings.cpp)
target_link_libraries(lcdwall_mqtt_bridge PUBLIC lcdwall_http_api)
set_target_properties(lcdwall_mqtt_bridge PROPERTIES AUTOMOC OFF)

if(NOT LCDWALL_FUZZ)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
    add_library(lcdwall_mqtt STATIC
        ${CMAKE_CURRENT_LIST_DIR}/MqttClient.cpp
        ${CMAKE_CURRENT_LIST_DIR}/MqttService.cpp)
    set_target_properties(lcdwall_mqtt PROPERTIES AUTOMOC OFF)
    target_link_libraries(lcdwall_mqtt PUBLIC lcdwall_mqtt_bridge PRIVATE PkgConfig::MOSQUITTO)
endif()
