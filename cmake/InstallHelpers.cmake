# Install helpers shared by every program of the project. Included before the program
# folders, so each can install its own manual page.

include(GNUInstallDirs)

# Folders made by an installation are open to all, whatever the umask of whoever installs
# or packages the program.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Installs a gzip -9n copy of `source` (relative to the calling folder) as
# <destination>/<name>.gz. -n leaves out the name and time stamp, so the same text always
# gives the same bytes, as Debian's packaging rules want for reproducible packages.
function(lcdwall_install_gzipped source destination)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(name "${source}" NAME)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name}.gz")
    add_custom_command(
        OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/gzipped"
        COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh "${source}" "${output}"
        DEPENDS "${source}"
        COMMENT "Compressing ${name}"
        VERBATIM)
    string(MAKE_C_IDENTIFIER "gzip_${destination}_${name}" target)
    add_custom_target(${target} ALL DEPENDS "${output}")
    # For whatever installs the project before "all" is built (the whole-program tests).
    set_property(GLOBAL APPEND PROPERTY LCDWALL_INSTALLED_FILE_TARGETS ${target})
    install(FILES "${output}" DESTINATION "${destination}")
endfunction()

# Installs a manual page of section 1 (a roff file named <program>.1).
function(lcdwall_install_man_page source)
    lcdwall_install_gzipped("${source}" "${CMAKE_INSTALL_MANDIR}/man1")
endfunction()
