; Formal parameters: by value, by reference, omitted, default values, a
; variadic last formal, and arrays passed by reference.
S R="PAR" K ^ROUTINE(R)
S ^ROUTINE(R,1)="PAR ;"
S ^ROUTINE(R,2)="P(A,B) W $D(A),$D(B),"" "" Q"
S ^ROUTINE(R,3)="DF(A=5,B=""x"") W A,B,"" "" Q"
S ^ROUTINE(R,4)="VA(N,R...) W N,"":"",R,"" "" S I="""" F  S I=$O(R(I)) Q:I=""""  W I,""="",R(I),"";"""
S ^ROUTINE(R,5)=" W "" "" Q"
S ^ROUTINE(R,6)="CH(V) S V=V_""!"" Q"
S ^ROUTINE(R,7)="ARR(T) S T(""new"")=1,T=$D(T(1)) K T(1) Q"
S ^ROUTINE(R,8)="SQ(X) Q X*X"
S ^ROUTINE(R)=8
W $VIEW("ROU","c",R),!
D P^PAR(1),P^PAR(,2),P^PAR,P^PAR(),P^PAR(1,2) W !
D DF^PAR,DF^PAR(1),DF^PAR(,"y"),DF^PAR(0,"") W !
D VA^PAR(1,"a","b"),VA^PAR(2),VA^PAR(3,,"c") W !
; By value the caller's variable is untouched; by reference it changes.
S V="v" D CH^PAR(V) W V," " D CH^PAR(.V) W V,!
K T S T(1)=1,T(2)=2 D ARR^PAR(.T) W T,$D(T(1)),T(2),T("new"),!
; Actual parameters are evaluated before the call; extrinsics nest.
S N=3 W $$SQ^PAR(N+1)," ",$$SQ^PAR($$SQ^PAR(2))," ",$$SQ^PAR("2abc"),!
; Too many actual parameters.
D P^PAR(1,2,3)
W "end",!
