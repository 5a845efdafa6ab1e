; $VIEW("LOCK"): the lock area's bytes in use and size.
S $ET="W $EC,! S $EC="""""
; Bytes in use rise while names are locked and fall back when they go.
S a=$V("LOCK",1) L +^VL(1,"a subscript that takes room"),+LV(2) S b=$V("LOCK",1)
L -^VL(1,"a subscript that takes room") S c=$V("LOCK",1) L -LV(2) S d=$V("LOCK",1)
W b>c,c>d,d=a,!
; The lock area's size in megabytes (the setting's default), then the two empty ones.
W $V("lock",2),"[",$V("LOCK",3),"][",$V("Lock",4),"]",!
; The number as its numeric interpretation: "2 MB" is 2.
W $V("LOCK","2 MB"),!
; Numbers outside the table and wrong argument counts.
W $V("LOCK",0),!
W $V("LOCK",5),!
W $V("LOCK","x"),!
W $V("LOCK",1,1),!
W $V("LOCK",3,1,2),!
W $V("LOCK"),!
W "end",!
