; Transactions with journaling on: TSTART, TCOMMIT, TROLLBACK and $TLEVEL.
W $TL,!
K ^A,^B S ^A=5 TSTART  S ^A=1,^B=2 K ^A W $TL,$D(^A),$D(^B),!
TROLLBACK  W $TL," ",^A," ",$D(^B),!
; A transaction may span lines; TCOMMIT keeps its changes.
TSTART
S ^B(1)="x",^B(2)="y"
K ^B(1)
TCOMMIT  W $TL," ",$D(^B(1)),^B(2),!
TROLLBACK  W $TL," ",$D(^B(1)),^B(2),!
; Nested levels count; a rollback ends every level and undoes them all.
TS  TS  W $TL TC  W $TL TC  W $TL,!
S ^C=0 TS  S ^C=1 TS  S ^C=2,^C(1)=1 W $TL,^C TC  W $TL TRO  W $TL," ",^C,$D(^C(1)),!
; Old values come back, killed subtrees too, newest change undone first.
S ^D(1)=1,^D(2)=2,^D(2,1)=21 TS  S ^D(1)="new",^D(3)=3 K ^D(2) S ^D(2)="again" K ^D TRO
W ^D(1),^D(2),^D(2,1),$D(^D(3)),!
; $INCREMENT is not undone.
S ^N=10 TS  W $I(^N) TRO  W " ",^N,!
; What is set outside the transaction stays.
TS  S ^E=1 TC  S ^F=1 TRO  W $D(^E),$D(^F),!
; TCOMMIT outside a transaction is an error; TROLLBACK there does nothing.
TC
TRO  W $TL,!
; A transaction stays open across DO and XECUTE levels.
X "TS  S ^G=1" W $TL X "S ^G=2 TC" W $TL,^G,!
TS  X "S ^G=3" TRO  W ^G,!
W "end",!
