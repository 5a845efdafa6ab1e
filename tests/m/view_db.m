; $VIEW("DB"): the database administration group.
S $ET="U 0 W $EC,"" "",$ZE,! S $EC="""""
; The databases: one, named "%SYS"; names compare without regard to case.
W $V("DB",15),!
W $V("DB",15,"%sys"),$V("DB",15,"NOSUCH"),$V("db",15,"%SYS "),!
; Sizes in megabytes: this datafile has one and no maximum.
W $V("DB",22,"%SYS"),!
; Growing the database in use: by one megabyte, then by two.
S X=$V("DB",2,"%SYS") W $V("DB",22,"%SYS"),!
S X=$V("DB",2,"%Sys",2) W $V("DB",22,"%SYS")," ",$V("DB",4,"test.dat"),!
S X=$V("DB",2,"%SYS",0)
S X=$V("DB",2,"NOSUCH")
; A new datafile in a new folder, grown and measured.
S X=$V("DB",1,"sub/new.dat",2) W $V("DB",4,"sub/new.dat"),!
S X=$V("DB",3,"sub/new.dat",3) W $V("DB",4,"sub/new.dat"),!
; Whatever the path names already is refused: a file, a folder.
S X=$V("DB",1,"sub/new.dat",1)
S X=$V("DB",1,"sub",1)
S X=$V("DB",1,"x.dat",0)
S X=$V("DB",1,"x.dat",131073)
S X=$V("DB",1,"x"_$C(0)_".dat",1)
S X=$V("DB",1,"",1)
; The datafile in use grows through 2 only.
S X=$V("DB",3,"test.dat",1)
W $V("DB",4,"test.dat"),!
; Counts and numbers outside the table.
S X=$V("DB")
S X=$V("DB",30)
S X=$V("DB",5,"%SYS")
S X=$V("DB",15,1,2)
; Restore takes the file first: "F" names no backup file.
W $V("DB",19,"F","b.bak"),!
W "end",!
