; $VIEW("DB",16..18): online backup and the readers of a backup file.
S $ET="U 0 W $EC,"" "",$ZE,! S $EC="""""
; A FULL backup, then its description and its databases.
S ^A(1)=1 W $V("DB",16,"F","b1.bak"),"|",!
S X=$V("DB",17,"b1.bak") W $P(X,",",1,3),",",$P(X,",",5),!
W ($P(X,",",4)>0),($P(X,",",6)?2N1"."2N1"."4N),!
W $V("DB",18,"b1.bak"),!
; A DIFF after further SETs.
F I=1:1:200 S ^A(I)=$J(I,100)
W $V("DB",16,"D","b2.bak"),"|",!
S Y=$V("DB",17,"b2.bak") W $P(Y,",",1,3),",",$P(Y,",",5),!
W ($P(Y,",",4)>$P(X,",",4)),!
; With the report option, for a database named in lower case.
W $V("DB",16,"dr","b3.bak","%sys"),"|",!
; Refusals: status numbers, lines only with R.
W $V("DB",16,"DF","b4.bak"),",",$V("DB",16,"X","b4.bak"),",",$V("DB",16,"","")
W ",",$V("DB",16,"F,","b4.bak"),",",$V("DB",16,"","b4.bak",",,"),!
W $V("DB",16,"R","b4.bak","NOSUCH"),!
W $V("DB",17,"b4.bak"),!,$V("DB",18,"b4.bak"),!
; Argument counts.
S X=$V("DB",16,"F")
S X=$V("DB",17)
S X=$V("DB",18,"b1.bak",1)
