# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# The local database manager: start-up, configuration row, secrets kept in, run-time events.
if(NOT TARN_BUILD_TESTS)
    return()
endif()

# A local folder checked by a manager and a central database the framework points at.
add_library(ManagerTestSupport STATIC
    managersupport/managertestfixture.cpp managersupport/managertestfixture.h)
target_include_directories(ManagerTestSupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(ManagerTestSupport PRIVATE ${TARN_DEFAULT_DEFINES})
set_target_properties(ManagerTestSupport PROPERTIES POSITION_INDEPENDENT_CODE ON)
tarn_set_warnings(ManagerTestSupport)
target_link_libraries(ManagerTestSupport PUBLIC LocalDbTestSupport LocalDbFolderSupport
    tarnlocaldatabase krcore Qt6::Sql Qt6::Test)

foreach(test tst_tarnlocaldatabasemanager tst_tarnlocaldatabasemanagerevents)
    tarn_add_test(${test}
        SOURCES ${test}.cpp
        PROGRAM tarnlocaldatabase_tests
        DEPENDS ManagerTestSupport tarnlocaldatabase krcore Qt6::Sql Qt6::Network
        LABEL db TIMEOUT 900)
endforeach()
target_link_libraries(tarnlocaldatabase_tests PRIVATE TcpRelaySupport)

# Own and central rows between a board and a central server in another time zone.
tarn_add_test(tst_localdataroundtrip
    SOURCES tst_localdataroundtrip.cpp
    PROGRAM tarnlocaldatabase_tests
    DEPENDS tarnlocaldatabase LocalDbTestSupport LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)

# Board and central edits converge, on a board in the central server's zone (its entry
# tst_boardcentreconvergence_moscow, east of it, comes from tarn_add_test).
tarn_add_test(tst_boardcentreconvergence
    SOURCES tst_boardcentreconvergence.cpp
    PROGRAM tarnlocaldatabase_tests
    DEPENDS tarnlocaldatabase LocalDbTestSupport LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)
set_property(TEST tst_boardcentreconvergence APPEND PROPERTY ENVIRONMENT TZ=UTC)
