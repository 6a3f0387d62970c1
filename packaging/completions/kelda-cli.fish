# fish completion for kelda-cli
set -l commands login logout search get tasks pause resume rm wait show browse export stats quota packages apps
complete -c kelda-cli -f
complete -c kelda-cli -l open-api -r -d 'open-API base URL'
complete -c kelda-cli -l download-service -r -d 'download-service base URL'
complete -c kelda-cli -l data-dir -r -a '(__fish_complete_directories)' -d "folder of Kelda's data"
complete -c kelda-cli -l config -r -F -d 'settings file'
complete -c kelda-cli -l format -x -a 'table json csv' -d 'form of listings'
complete -c kelda-cli -s q -l quiet -d 'errors only'
complete -c kelda-cli -s v -l verbose -d "also the core's diagnostics"
complete -c kelda-cli -l version -d 'print the version'
complete -c kelda-cli -l help -d 'print help'
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'login' -d 'sign in'
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'logout' -d 'forget the sign-in'
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'search' -d 'hits of a search expression'
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'get' -d 'make a download task and follow it'
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'tasks' -d 'list the tasks'
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'pause' -d 'pause a task'
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'resume' -d 'let a paused task run again'
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'rm' -d 'delete a task'
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'wait' -d 'follow a task until it ends'
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'show' -d "a task's fields and counts"
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'browse' -d 'list the documents of a task'
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'export' -d "export a task's documents"
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'stats' -d "a task's documents counted by a field"
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'quota' -d 'download counters and limits'
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'packages' -d 'weekly-update packages'
complete -c kelda-cli -n "not __fish_seen_subcommand_from $commands" -a 'apps' -d 'extension apps'
complete -c kelda-cli -n "__fish_seen_subcommand_from pause resume rm wait show browse export stats" -a '(kelda-cli tasks --format json 2>/dev/null | string match -ar \'"id":"[^"]*"\' | string replace -r \'"id":"([^"]*)"\' \'$1\'; echo ALL)'
complete -c kelda-cli -n "__fish_seen_subcommand_from get export" -l types -x -a 'abs xml pdf prs cit fam all'
complete -c kelda-cli -n "__fish_seen_subcommand_from get export packages" -l to -r -a '(__fish_complete_directories)'
complete -c kelda-cli -n "__fish_seen_subcommand_from stats" -l by -x -a 'year appyear db applicant ipc legal'
complete -c kelda-cli -n "__fish_seen_subcommand_from stats" -l top -x
