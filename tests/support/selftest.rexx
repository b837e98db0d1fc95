/* The REXX test runner itself: a script passes by exiting 0. */
options NOEXT_COMMANDS_AS_FUNCS
parse source . . me
if me = '' then exit 1
exit 0
