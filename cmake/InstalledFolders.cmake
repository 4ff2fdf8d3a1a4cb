# Run last by `cmake --install` (and so by CPack): gives the folders that the installation made mode 0755. CMake
# makes a destination's missing folders with the umask of whoever installs (and masks
# CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS with it), so that a umask of 077 would hide every installed file from
# other users, in a package built so as well, and 002 would leave them writable by a group. A folder is the
# installation's own when everything in it was installed or is such a folder; folders that hold anything else,
# and those above the prefix, were there before and keep their modes.

# The install script sets no policies of its own.
cmake_policy(VERSION 3.25)

function(quorvane_set_installed_folder_modes)
    set(installed ${CMAKE_INSTALL_MANIFEST_FILES})
    set(folders)
    foreach(path IN LISTS installed)
        get_filename_component(folder "${path}" DIRECTORY)
        while(NOT folder STREQUAL "/")
            string(FIND "${CMAKE_INSTALL_PREFIX}/" "${folder}/" at)
            if(at EQUAL 0 AND NOT folder STREQUAL CMAKE_INSTALL_PREFIX)
                break()
            endif()
            list(APPEND folders "${folder}")
            get_filename_component(folder "${folder}" DIRECTORY)
        endwhile()
    endforeach()
    list(REMOVE_DUPLICATES folders)
    # Every folder after the folders in it.
    list(SORT folders ORDER DESCENDING)
    # file(GLOB) answers with absolute paths, whose DESTDIR part is cut off by its length: so DESTDIR is taken as
    # CMake's own rules take it, relative to the folder the install runs in (an install script's current source
    # folder), and spelled as the answers spell it, without "." parts or doubled and trailing slashes.
    set(destdir "$ENV{DESTDIR}")
    if(NOT destdir STREQUAL "")
        cmake_path(ABSOLUTE_PATH destdir BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
        string(REGEX REPLACE "/+$" "" destdir "${destdir}")
    endif()
    string(LENGTH "${destdir}" root)
    foreach(folder IN LISTS folders)
        file(GLOB entries LIST_DIRECTORIES true "${destdir}${folder}/*")
        set(own ON)
        foreach(entry IN LISTS entries)
            string(SUBSTRING "${entry}" ${root} -1 entry)
            if(NOT entry IN_LIST installed)
                set(own OFF)
            endif()
        endforeach()
        if(own)
            file(CHMOD "${destdir}${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
            list(APPEND installed "${folder}")
        endif()
    endforeach()
endfunction()
quorvane_set_installed_folder_modes()
