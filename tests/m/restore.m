; $VIEW("DB",19,file,options): restoring a backup file.
S $ET="U 0 W $EC,"" "",$ZE,! S $EC="""""
; A FULL backup, a KILL, the restore: the data is back.
S ^A=1 W $V("DB",16,"F","r1.bak") K ^A W $V("DB",19,"r1.bak",""),$D(^A),!
; A transaction committed after the backup comes back with J, not with S.
TSTART  S ^T=5 TCOMMIT  K ^A
W $V("DB",19,"r1.bak","S"),$D(^A),$D(^T),!
W $V("DB",19,"r1.bak","J"),$D(^A),$D(^T),!
; Refusals: status numbers, the report only from R on.
W $V("DB",19,"r1.bak","FD"),",",$V("DB",19,"r1.bak","X"),",",$V("DB",19,"","")
W ",",$V("DB",19,"none.bak",""),",",$V("DB",19,"r1.bak","D"),!
W $V("DB",19,"none.bak","R"),!
; Argument counts.
S X=$V("DB",19,"r1.bak")
