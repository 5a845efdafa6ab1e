; Traps that fail again after clearing $ECODE, and lines cut short inside
; an indirection. Each line must end: the test's time limit stops a loop.
; A trap that clears $ECODE and fails again runs once at each level (the
; XECUTE's and the line's) and the line ends with the error.
N $ET S $ET="W ""T"",$ST,"" "" S $EC="""" W 1/0" X "W 1/0" W "not here"
W $EC,!
; The same when the trap XECUTEs the failing code.
S $EC="" N $ET S $ET="W ""T"",$ST,"" "" S $EC="""" X ""W 1/0""" X "W 1/0" W "not here"
W $EC,!
; A FOR body cut short by IF inside an indirection, 100,000 times.
S $EC="",C=0,N=0 F I=1:1:100000 S N=N+1 I @C
W N,!
S R="TLP" K ^ROUTINE(R)
S ^ROUTINE(R,1)="TLP ; traps cut short or failing again"
S ^ROUTINE(R,2)="A N $ET S C=0,$ET=""W """"trap """",$ST,"""" """" I @C"" W ""a "" D B W ""not after B"" Q"
S ^ROUTINE(R,3)="B S Y=1/0"
S ^ROUTINE(R,4)=" W ""next line of B"" Q"
S ^ROUTINE(R,5)="D N $ET S $ET=""W """"T"""",$ST,"""" """" S $EC="""""""" D F"" D F W ""not here"" Q"
S ^ROUTINE(R,6)="F S Y=1/0 Q"
S ^ROUTINE(R,7)="G N $ET S N=0,$ET=""W """"T"""",$ST,"""" """" S $EC="""""""" G L"" D F W ""after F"",! Q"
S ^ROUTINE(R,8)="L S N=N+1 W ""L"",N,"" "" I N<3 S Y=1/0"
S ^ROUTINE(R,9)=" W ""L done "" Q"
S ^ROUTINE(R)=9
W $VIEW("ROU","c",R),!
; Trap code cut short by IF inside an indirection: the routine's next line
; does not run, and the error goes on to the level below.
S $EC="" D A^TLP
W $EC,!
; A trap that clears $ECODE and calls failing code ends too.
S $EC="" D D^TLP
W $EC,!
; A trap that clears $ECODE and goes on by GOTO: a new error in that code
; runs the trap again, until the code ends normally.
S $EC="" D G^TLP
W "[",$EC,"]",!
