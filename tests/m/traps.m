; Error traps: $ETRAP, $ECODE, $ZERROR, $ESTACK and $STACK.
S R="TRP" K ^ROUTINE(R)
S ^ROUTINE(R,1)="TRP ; traps"
S ^ROUTINE(R,2)="MAIN N $ET S $ET=""D H^TRP"" W ""m1 "" D SUB W ""m2"",! Q"
S ^ROUTINE(R,3)="SUB W ""s1 "" S X=1/0 W ""not here"" Q"
S ^ROUTINE(R,4)="H W ""trap "",$EC,"" "",$ZE,"" "",$ST,"" "" S $EC="""" Q"
S ^ROUTINE(R,5)="LOOP N $ET S $ET=""W $ST,""""<"""""" D L1 W ""not here"" Q"
S ^ROUTINE(R,6)="L1 D L2 W ""back in L1"",! Q"
S ^ROUTINE(R,7)="L2 S X=UNDEF Q"
S ^ROUTINE(R,8)="INTRAP N $ET S $ET=""W """"in trap """" S Y=1/0"" D SUB Q"
S ^ROUTINE(R,9)="FN() N $ET S $ET=""S $EC="""""""" Q 5"" S X=UNDEF Q 1"
S ^ROUTINE(R,10)="STK N $ES W $ES,"" "" D STK2 Q"
S ^ROUTINE(R,11)="STK2 W $ES,"" "",$ST,"" "",$ST(-1),"" "",$ST($ST,""PLACE""),"" "",$ST($ST-1,""PLACE""),! Q"
S ^ROUTINE(R,12)="AFTER N $ET S $ET=""D SHOWST^TRP S $EC="""""""""" D L1 Q"
S ^ROUTINE(R,13)="SHOWST W $ST(-1),"" "",$ST(4,""PLACE""),"" "",$ST(4,""ECODE""),"" "",$ST,! Q"
S ^ROUTINE(R,14)="ZT S $ZT=""ZH^TRP"" W $ZT,"" "" S X=1/0 Q"
S ^ROUTINE(R,15)="ZH W ""ztrap "",$ZE,! S $EC="""" Q"
S ^ROUTINE(R,16)="ECT N $ET S $ET=""W $EC,"""" """",$ZE,! S $EC="""""""""" S $EC="",U13,"" Q"
S ^ROUTINE(R,17)="OFF S X=1",^ROUTINE(R,18)=" S X=2",^ROUTINE(R,19)=" S Y=UNDEF(1,""a"") Q"
S ^ROUTINE(R,20)="XE X ""S Z=1/0"" Q",^ROUTINE(R,21)="QF() Q $Q",^ROUTINE(R,22)="QD W $Q Q"
S ^ROUTINE(R)=22
W $VIEW("ROU","c",R),!
; A trap that clears $ECODE: the program goes on after the DO of the failing level.
D MAIN^TRP
W $EC,"|",$D(X),!
; A trap that leaves $ECODE set runs again at every level below.
D LOOP^TRP
W "next line",!
; An error inside trap code unwinds to below the level that runs it.
S $EC="" D INTRAP^TRP
; An extrinsic whose trap clears $ECODE returns the empty value.
S $EC="" W "[",$$FN^TRP(),"]",!
; $ESTACK counts from the level that NEWed it; $STACK(-1) is the deepest level.
S $EC="" D STK^TRP
; After an error, $STACK describes the levels as they were at the error; the
; trap clears $ECODE, so L1 goes on after its DO.
D AFTER^TRP
; $ZTRAP names a label that takes the error at the level that set it.
D ZT^TRP
; SET $ECODE to a value raises an error.
D ECT^TRP
; The place of an error names the label and the line offset; code run by
; XECUTE reports the place of the level that ran it.
D OFF^TRP
D XE^TRP
; $QUIT tells whether a value must be quitted.
W $$QF^TRP() D QD^TRP W $Q,!
; Errors in direct mode show their name, with the reference when there is one.
S $EC="" S X=UNDEF
W $EC,!
S X=^NOPE
W $EC,!
S $EC="" S X=1/0 S X=UNDEF
W $EC,!
S $EC=",U1,"
W $EC,!
S $EC="" W $EC,"|",$ST(-1),!
; A trap at the level of the shell's line runs when $ETRAP was set for it.
S $ET="W ""direct trap "",$EC,! S $EC=""""" S X=1/0 W "not here"
W "end",!
