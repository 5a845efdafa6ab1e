; FOR in all its forms; the control variable keeps its last value.
S S="" F I=1:1:3 S S=S_I
W S," ",I,!
S S="" F I=3:-1:1 S S=S_I
W S," ",I,!
S S="" F I=5:1:3 S S=S_I
W "[",S,"] ",I,!
S S="" F I=5:1:3,7 S S=S_I
W S," ",I,!
S S="" F I=1,"a",2.50 S S=S_I_";"
W S," ",I,!
S S="" F I=1:.5:2 S S=S_I_","
W S," ",I,!
S S="" F I=1:-.25:0 S S=S_I_";"
W S," ",I,!
S S="" F I=1:1:2,"x",10:-5:0 S S=S_I_" "
W S,I,!
S S="" F I=1:2:6 S S=S_I
W S," ",I,!
; Without a limit the loop ends by QUIT; QUIT ends the innermost FOR only.
S S="" F I=1:1 Q:I>3  S S=S_I
W S," ",I,!
S I=0 F  S I=I+1 Q:I=5
W I,!
S S="",N=0 F I=1:1:3 F  S N=N+1,S=S_I Q:N#2=0
W S,!
; Nested loops.
S S="" F I=1:1:2 F J=1:1:2 S S=S_I_J_" "
W S,!
S S="" F I=1:1:3 F J=1:1:3 Q:J>I  S S=S_I_J_" "
W S,!
; IF 0 in the body ends that iteration only.
S S="" F I=1:1:6 I I#2 S S=S_I
W S,!
; The limit and the increment are read once, at the start.
S L=3,S="" F I=1:1:L S L=10,S=S_I
W S,!
; The body may change the control variable.
S S="" F I=1:1:10 S S=S_I,I=I+2
W S," ",I,!
; A subscripted control variable.
K A S S="" F A(1)=1:1:3 S S=S_A(1)
W S," ",A(1),!
; WRITE in a loop, and a FOR inside XECUTE inside a FOR.
F I=1:1:3 W I," "
W !
F I=1:1:2 X "F J=1:1:2 W I*J,"" """
W !
; KILL of the control variable inside the body is an error at the next step.
F I=1:1:3 W I K I
W !,"end",!
