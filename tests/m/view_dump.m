; $VIEW("DUMP"): the spin-lock table as text, the buffer cache into
; dbcache.txt; it raises no error but for "DUMP" 2, which a built library
; does not have.
S R="VD" K ^ROUTINE(R)
S ^ROUTINE(R,1)="VD ; $VIEW dump"
S ^ROUTINE(R,2)="T(C) N $ET S $ET=""S $EC="""""""" Q $P($ZE,"""">"""")_"""">"""""" Q @C"
S ^ROUTINE(R,3)="RD(F,A) N L,$ET S A=0,$ET=""S $EC="""""""" C F U 0 Q"" O F:""R"""
S ^ROUTINE(R,4)=" U F F  R L S A=A+1,A(A)=L"
S ^ROUTINE(R)=4
W $VIEW("ROU","c",R),!
; No lock is held between two commands: every owner and count is 0.
W $V("DUMP",1)
S D=$V("dump",1) W $L(D,$C(13,10))-1," ",$L(D,$C(10))-1,!
W "[",$V("DUMP"),"][",$V("DUMP",0),"][",$V("DUMP",4),"][",$V("DUMP",7,1),"][",$V("DUMP","x"),"]",!
W $$T^VD("$V(""DUMP"",2)")," ",$V("ERR",1),!
; The cache: one line per buffer in recency order, then the write list.
K ^G F I=1:1:300 S ^G(I)=$J(I,200)
W "[",$V("DUMP",3),"]",!
D RD^VD("|FILE|dbcache.txt",.A)
W A>0," ",A(1)?1"000 page_index = "1.N1", use_count = "1.N1", changed = "1N1", page = "1.N1", processio = 0, state = 1",!
S N=0,M=0 F I=1:1:A S:A(I)?3N1" page_index = "1.N1", use".E N=N+1 S:A(I)?3N1" page_index = "1.N M=M+1
W N>0," ",N+M'>A,!
