# The Send debug log dialog; MAPI32.so is loaded by name when the user sends.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(velk_send_mail STATIC ${CMAKE_CURRENT_LIST_DIR}/SendMailDlg.cpp)
add_library(velk::send_mail ALIAS velk_send_mail)
set_target_properties(velk_send_mail PROPERTIES AUTOMOC ON)
target_include_directories(velk_send_mail PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR})
target_link_libraries(velk_send_mail PUBLIC velk::gui velk::platform)
add_dependencies(velk_send_mail MAPI32)

add_executable(send_mail_tests ${CMAKE_CURRENT_LIST_DIR}/tests/SendMailDlgTest.cpp
                               ${PROJECT_SOURCE_DIR}/gui/tests/QtTestMain.cpp)
target_link_libraries(send_mail_tests PRIVATE velk::send_mail velk::mail_test_support GTest::gtest)
add_test(NAME send_mail_tests COMMAND send_mail_tests)
set_tests_properties(send_mail_tests PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
