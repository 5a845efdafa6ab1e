; $FNUMBER: signs, grouping and decimals; bars show the spaces of P and T.
W $FN(1234567.891,","),"|",$FN(1234567.891,"."),"|",$FN(-1234567.891,",",2),!
W "|",$FN(-3,"P"),"|",$FN(3,"P"),"|",$FN(-3,"T"),"|",$FN(3,"T"),"|",$FN(-3,"-"),"|",!
W "|",$FN(-3,"p"),"|",$FN(-3,"t"),"|",$FN(0,"+"),"|",$FN(5,"+"),"|",$FN(-5,"+"),"|",!
; With "+" and T the sign trails: one sign, never two.
W "|",$FN(-3,"+T"),"|",$FN(3,"+T"),"|",$FN(0,"+T"),"|",!
W $FN(.5,""),"|",$FN(.5,"",2),"|",$FN(7,"",3),"|",$FN(1,"",20),"|",$FN(3,"",-1),!
W $FN(1/3,""),"|",$FN(2/3,"",4),"|",$FN(-.25,"."),"|",$FN("12abc",","),!
; Doubles beyond six decimals or beyond 64 bits print as WRITE shows them.
W $FN(1E-10,""),"|",$FN(-1E-10,"T"),"|",$FN(1E20,","),"|",$FN(1E20,",",2),!
; Decimals round the stored double: 2.675 lies just below the half.
W $FN(2.675,"",2),"|",$J(2.675,6,2),"|",$J(-.5,6,2),"|",$J(.5,1,2),!
; $JUSTIFY pads texts, keeps longer ones and never converts without decimals.
W "|",$J("abc",5),"|",$J("abcdef",3),"|",$J("007",4),"|",$J(-12,5),"|",$J("",2),"|",!
; No fixed buffer: long texts come out whole.
W $FN(1E300,""),"|",$L($FN(1E300,",",2)),"|",$L($J(-1E300,1,3)),!
W $L($J(1,9,5000)),"|",$E($J(1,9,5000),1,6),"|",$L($J("x",32767)),!
; $RANDOM stays below its limit.
S OK=1 F I=1:1:500 S R=$R(10) S:R<0!(R>9)!(R\1'=R) OK=0
W $R(1),"|",OK,!
; Errors: the shell shows each; $ECODE holds the M code.
W $FN(1,"P+")
W $FN(1,"+P")
W $FN(1,"tp")
W $FN(1,"x")
W $FN(1,",.")
W $EC,! S $EC=""
W $J("a",32768)
W $J(1,1,40000)
W $EC,! S $EC=""
W $R(0)
W $R(-5)
W $EC,! S $EC=""
W "end",!
