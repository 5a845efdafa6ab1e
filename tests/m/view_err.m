; $VIEW("ERR"): the place of the last error, the texts of the M errors and
; the code of the last $ZDLL call. T^VE evaluates an expression and gives
; its value, or the name of the error it raised.
S R="VE" K ^ROUTINE(R)
S ^ROUTINE(R,1)="VE ; $VIEW errors"
S ^ROUTINE(R,2)="T(C) N $ET S $ET=""S $EC="""""""" Q $P($ZE,"""">"""")_"""">"""""" Q @C"
S ^ROUTINE(R)=2
W $VIEW("ROU","c",R),!
; The texts of the M errors, the number read as a number.
W $V("ERR",2,6),!
W $V("ERR",2,1),!,$V("err",2,"9abc"),!,$V("Err",2,13.9),!
; A number without a text raises FUNCTION, and that is the last error's place.
W $$T^VE("$V(""ERR"",2,1000)"),!
W $V("ERR",1),!
W $$T^VE("$V(""ERR"",2,0)")," ",$$T^VE("$V(""ERR"",2,-6)")," ",$V("ERR",1),!
; Another error moves the place.
W $$T^VE("1/0")," ",$V("ERR",1)'="rt_func_view*223",!
; No external function was called yet.
W $V("ERR",3),!
; Wrong argument counts and numbers outside the table.
W $$T^VE("$V(""ERR"",1,2)")," ",$V("ERR",1),!
W $$T^VE("$V(""ERR"",2)")," ",$$T^VE("$V(""ERR"",3,0)")," ",$V("ERR",1),!
W $$T^VE("$V(""ERR"",4)")," ",$$T^VE("$V(""ERR"",0)")," ",$V("ERR",1),!
W $$T^VE("$V(""ERR"")")," ",$V("ERR",1),!
