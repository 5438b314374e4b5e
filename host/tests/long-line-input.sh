# Console input: a 40 MB line, then two commands that must still run.
head -c 41943040 /dev/zero | tr '\0' a
echo
echo 'wait-window ID_VZLOGIN_FRAME'
echo 'expect-window ID_VZLOGIN_FRAME'
