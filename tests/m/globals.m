; Globals: SET, GET, $DATA, $ORDER, $QUERY, KILL, $INCREMENT, naked references.
S ^G(1)="one",^G(2)="two",^G(10)=10,^G("a")="a",^G("b",1)="b1",^G("b",2)="b2",^G(-5)=-5,^G(.5)="half",^G="top"
W ^G," ",^G(1)," ",^G("b",2)," ",$G(^G(3))," ",$G(^G(3),"none"),!
; Values set on one line are there on the next.
S S="" F  S S=$O(^G(S)) Q:S=""  W S," "
W !
S S="" F  S S=$O(^G(S),-1) Q:S=""  W S," "
W !,$O(^G("")),"|",$O(^G(2)),"|",$O(^G(3),-1),"|",$O(^G("b",1)),"|",$O(^G("b","")),"|",$O(^NOGLOBAL("")),!
W $D(^G),$D(^G(1)),$D(^G("b")),$D(^G("b",1)),$D(^G(99)),$D(^NOGLOBAL),!
S Q="^G" F  S Q=$Q(@Q) Q:Q=""  W Q,"=",@Q," "
W !,$Q(^G("b")),"|",$Q(^G("b",2)),!
; Subscripts are canonic: the string "10" and the number 10 are one node.
W ^G("10")," ",$D(^G("010"))," ",$D(^G(1.0)),!
; Numbers and long strings round-trip.
S ^N(1)=1.50,^N(2)=-0.25,^N(3)=12345678901234,^N(4)="x"_"y" W ^N(1)," ",^N(2)," ",^N(3)," ",^N(4),!
S L="" F I=1:1:300 S L=L_"abcdefghij"
S ^LONG=L,^LONG(2)=L_L W ^LONG=L,^LONG(2)=(L_L),!
; $INCREMENT.
W $I(^C)," ",$I(^C)," ",$I(^C,10)," ",$I(^C,-2.5)," ",^C," ",$I(^C("x"),"3abc"),!
; Naked references take the last global reference's name and upper subscripts.
S ^A(1,2)="x",^(3)="y" W ^A(1,3)," ",^(2)," "
S X=^G("b",1),^(2)="B2" W ^G("b",2)," ",$D(^(1)),!
W $D(^A(1))," " S ^(9)=9 W ^A(9),!
; KILL takes the node and its subtree.
K ^G("b") W $D(^G("b")),$D(^G("b",1))," "
K ^G(1) W $D(^G(1))," ",$O(^G(.5))," "
K ^G W $D(^G),$D(^G(2)),!
; An undefined global is an error; $GET and $DATA are not.
W ^G(1)
W $G(^G(1),"gone"),$D(^G(1)),!
; A subscript that is too long or empty is refused.
S ^G("")=1
S ^G(L)=1
W "end",!
