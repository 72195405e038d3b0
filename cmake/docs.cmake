# The man pages of ovrix and its subcommands and its bash completion, made
# at build time from the built program's --help by ovrix_docs
# (tools/help_pages.h) into ${OVRIX_DOCS_DIR}; cmake/install.cmake installs
# them. Not when cross-compiling: the program would not run here.
set(OVRIX_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
if(TARGET ovrix AND NOT CMAKE_CROSSCOMPILING)
  add_executable(ovrix_docs tools/docs/ovrix_docs.cpp)
  target_compile_options(ovrix_docs PRIVATE ${OVRIX_WARNINGS})
  target_link_libraries(ovrix_docs PRIVATE ovrix_tools)
  add_custom_command(OUTPUT ${OVRIX_DOCS_DIR}/man1/ovrix.1 ${OVRIX_DOCS_DIR}/bash-completion/ovrix
    COMMAND ovrix_docs $<TARGET_FILE:ovrix> ${OVRIX_DOCS_DIR}
    DEPENDS ovrix ovrix_docs
    COMMENT "Man pages and bash completion of ovrix from its --help")
  add_custom_target(ovrix_docs_pages ALL DEPENDS ${OVRIX_DOCS_DIR}/man1/ovrix.1 ${OVRIX_DOCS_DIR}/bash-completion/ovrix)
  set(OVRIX_HAVE_DOCS ON)
endif()
