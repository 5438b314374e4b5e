# Console input: 80,000 characters typed into the account box, then expected back.
x=$(head -c 80000 /dev/zero | tr '\0' x)
echo 'wait-window ID_VZLOGIN_FRAME'
echo "type ID_LOGIN_USERID_INPUT $x"
echo "expect-text ID_LOGIN_USERID_INPUT $x"
