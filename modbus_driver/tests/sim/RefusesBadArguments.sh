#!/bin/sh
# modbus_sim refuses an argument it does not know, or a value out of range,
# with a message on standard error and exit status 2, and takes the ones it
# knows. $1: the program.
sim=$1
for args in "--bogus" "-x" "--port 5020" "--answer-id" "--answer-id x" "--answer-id 65536" "--pad 0" "--pad" \
    "5020 5021" "70000" "-1" "--changing --counting"; do
    message=$("$sim" $args </dev/null 2>&1 >/dev/null)
    status=$?
    if [ "$status" -ne 2 ] || ! printf '%s\n' "$message" | grep -q '^modbus_sim: '; then
        echo "modbus_sim $args: status $status, \"$message\""
        exit 1
    fi
done
for args in "" "--changing" "--long-run --answer-id 0" "--counting --answer-id next --pad 8" "--answer-id previous"; do
    if ! "$sim" $args </dev/null >/dev/null; then
        echo "modbus_sim $args: refused"
        exit 1
    fi
done
