# fish completion for txisp(1): its commands, their options, the chip names
# --chip takes and files where a file is wanted.

set -l commands list info image pack program store report
# The chip table's names, exactly as --chip takes them.
set -l chips TX5K3317 TX5K33177 TX5K33137 TX5K3318 TX5K33187 TX5K3311 \
    TX5K3307 TX5K33037 TX5K3300 TX5K3358 TX5K33587 TX5K3355 TX5K3317B \
    TX5K33177B TX5K33137B TX5K3318B TX5K33187B TX5K3311B TX5K3307B \
    TX5K33077B TX5K33037B TX5K3300B TX5K3355B TX5K33E28 TX5K3304C \
    TX5K3390D TX64K36x TX64K38x TX64K33x TX5K33E55B TX5K33E56B TX5K33E58B \
    TX5K33E50B TX64K39x TX64K36xB

set -l none "not __fish_seen_subcommand_from $commands"
complete -c txisp -f

# The program's own options; -v, -q and --log may follow the command too.
complete -c txisp -s h -l help -d 'print the help'
complete -c txisp -s v -l verbose -d 'print the trace (-vv decisions, -vvv reports)'
complete -c txisp -s q -l quiet -d 'print only errors and warnings'
complete -c txisp -l log -r -F -d 'append the trace and every message to FILE'
complete -c txisp -n $none -l version -d 'print the version'

complete -c txisp -n $none -a list -d 'list the matching HID interfaces'
complete -c txisp -n $none -a info -d "ask the device's firmware for its version"
complete -c txisp -n $none -a image -d 'show what a run would program from a file'
complete -c txisp -n $none -a pack -d 'prepare the window program for one product'
complete -c txisp -n $none -a program -d 'program the device with a firmware file'
complete -c txisp -n $none -a store -d 'manage the database of serial numbers and records'
complete -c txisp -n $none -a report -d 'sum up the production records'

set -l ids '__fish_seen_subcommand_from list info pack program'
complete -c txisp -n $ids -l vid -x -d 'vendor ID, hex'
complete -c txisp -n $ids -l pid -x -d 'product ID, hex'
complete -c txisp -n "__fish_seen_subcommand_from list info image pack program" -l chip -x -a "$chips" -d chip
complete -c txisp -n "__fish_seen_subcommand_from list info image pack program report migrate" -l json -d 'one JSON document on standard output'
complete -c txisp -n '__fish_seen_subcommand_from info program' -l device -x -d 'which of several devices, from 1'
complete -c txisp -n '__fish_seen_subcommand_from list info program' -l port -x -d 'only the device at this USB port'
complete -c txisp -n '__fish_seen_subcommand_from list info program' -l serial -x -d 'only the device with this USB serial number'
complete -c txisp -n '__fish_seen_subcommand_from info program' -l wait -x -d 'wait up to SECONDS for a device'
complete -c txisp -n '__fish_seen_subcommand_from pack program' -l password -x -d 'the ISP password, 8 digits'
complete -c txisp -n '__fish_seen_subcommand_from pack program' -l security -x -a '0 1 2 3' -d 'code-security level'
complete -c txisp -n '__fish_seen_subcommand_from pack program' -l reenumerate-timeout -x -d 'SECONDS a device may take to come back as its boot loader'
complete -c txisp -n '__fish_seen_subcommand_from pack program' -l parallel -d 'program the selected devices at the same time'
complete -c txisp -n '__fish_seen_subcommand_from pack program' -l expect-sha256 -x -d "the firmware file's SHA-256, 64 hex digits"

complete -c txisp -n '__fish_seen_subcommand_from image' -F -d 'firmware file'
complete -c txisp -n '__fish_seen_subcommand_from image' -l dump -d 'add a hex dump of the image'

complete -c txisp -n '__fish_seen_subcommand_from pack' -l firmware -r -F -d "the product's firmware file"
complete -c txisp -n '__fish_seen_subcommand_from pack' -l settings -r -F -d 'settings folder or zip'
complete -c txisp -n '__fish_seen_subcommand_from pack' -l program -r -F -d 'the program to prepare'
complete -c txisp -n '__fish_seen_subcommand_from pack' -s o -l output -r -F -d 'the prepared tool to write'

set -l program '__fish_seen_subcommand_from program'
complete -c txisp -n $program -l file -r -F -d 'the firmware file'
complete -c txisp -n $program -l all -d 'program every device found'
complete -c txisp -n $program -l rolling -r -F -d "the firmware's rolling-code SETTINGS.INI"
complete -c txisp -n $program -l config -r -F -d 'read options from FILE, one per line'
complete -c txisp -n $program -s y -l yes -d "answer the run's questions with Yes"
complete -c txisp -n $program -l watch -d 'production line: program each unit as it is plugged in'
complete -c txisp -n $program -l settle -x -d 'with --watch: SECONDS a unit stays unplugged'
complete -c txisp -n $program -l one-at-a-time -d 'with --watch: one unit at a time'
complete -c txisp -n $program -l station -x -d "the station's name in the production record"
complete -c txisp -n $program -l product -x -d 'the product whose serial numbers the database hands out'

complete -c txisp -n '__fish_seen_subcommand_from pack program report migrate' -l store -x -d 'the database: a postgresql:// URI, no password'
set -l store '__fish_seen_subcommand_from store; and not __fish_seen_subcommand_from migrate'
complete -c txisp -n $store -a migrate -d "create or update the database's txisp schema"
set -l report '__fish_seen_subcommand_from report'
complete -c txisp -n $report -l records -r -F -d 'read this production.jsonl'
complete -c txisp -n $report -l simulated -d 'include simulated runs'
complete -c txisp -n $report -l svg -r -F -d 'write a chart of units and yield per day'
