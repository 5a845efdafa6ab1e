; An external device that opens when the device table is full: DEVICELIMIT,
; and the library's device is closed again (the log shows its close).
S $ET="U 0 W ""trap "",$EC,"" "",$V(""ERR"",1),! S $EC="""""
F i=1:1:20 O "|ZTEST|d"_i
W "failed at ",i,!
C  W "closed all",!
; The log: 16 opens; the line after the 16th open is its close; 15 closes follow.
S $ET="S $EC="""" U 0 W ""opens "",o,"" last "",lo,"" then "",nx,"" other closes "",c,!"
S (o,c)=0,(lo,nx)="" O "|FILE|ztest.log" U "|FILE|ztest.log" F  R l S:$P(l," ")="open" o=o+1,lo=l S:$P(l," ")="close" c=c+1 I l="open d16" R nx
