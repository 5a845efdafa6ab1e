; $VIEW("LOG"): the log path, the size limit and lines written by M code.
S R="VL" K ^ROUTINE(R)
S ^ROUTINE(R,1)="VL ; $VIEW log"
S ^ROUTINE(R,2)="T(C) N $ET S $ET=""S $EC="""""""" Q $P($ZE,"""">"""")_"""">"""""" Q @C"
S ^ROUTINE(R,3)="RD(F) N L,N,$ET S N=0,$ET=""S $EC="""""""" C F U 0 Q"" O F:""R"""
S ^ROUTINE(R,4)=" U F F  R L S N=N+1 U 0 W N,"":["",L,""]"",! U F"
S ^ROUTINE(R)=4
W $VIEW("ROU","c",R),!
; The log lies beside the datafile; a new path replaces it and the call
; gives the old one.
S P=$V("LOG",1) W $P(P,"/",$L(P,"/")),!
W $P($V("LOG",1,"mine.log"),"/",$L(P,"/")),!
W $V("log",1),!
; Each further argument of "LOG" 3 is one line of the log, in order; a text
; that ends with a line end gets no second one. RD^VL shows a file's lines.
W "[",$V("LOG",3,"first line","second",12.50,"own end"_$C(13,10),""),"]",!
W "[",$V("LOG",3),"]",!
D RD^VL("|FILE|mine.log")
; A path is cut to its first 250 characters.
S X=$V("LOG",1,$TR($J("",300)," ","p")) W $L($V("LOG",1))," ",$V("LOG",1,"mine.log")?250"p",!
; The size limit: values of 1,024 and below are ignored, the old limit is
; given back every time.
W $V("LOG",2),!
W $V("LOG",2,500)," ",$V("LOG",2,1024)," ",$V("LOG",2,-5)," ",$V("LOG",2,"x")," ",$V("LOG",2),!
W $V("LOG",2,1025)," ",$V("LOG",2,"2000abc")," ",$V("LOG",2,100000)," ",$V("LOG",2),!
; Wrong argument counts and numbers outside the table raise FUNCTION.
W $$T^VL("$V(""LOG"",1,""a"",""b"")")," ",$$T^VL("$V(""LOG"",2,1,2)")," ",$V("ERR",1),!
W $$T^VL("$V(""LOG"",0)")," ",$$T^VL("$V(""LOG"",4,1)")," ",$V("ERR",1),!
S X=$V("LOG",1,P)
